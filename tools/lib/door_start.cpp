/*
 * Builds the door's environment and argument list from a DoorStart and replaces the running
 * process with the door. ExecDoor changes the directory and environment of the process it runs in,
 * so a caller that must live on forks first.
 */
#include "tools/lib/door_start.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tools {

std::string DoorBesideMe() {
  std::error_code failed;
  std::filesystem::path me = std::filesystem::read_symlink("/proc/self/exe", failed);
  // Without a readable link the bare name is left, which ExecDoor looks for in the current
  // directory; execv does not search PATH.
  if (failed) return "door";
  return (me.parent_path() / "door").string();
}

std::vector<std::string> DoorEnvironment(const DoorStart& start) {
  std::error_code ignored;
  std::string root = std::filesystem::absolute(start.board_dir, ignored).string();
  // C: is the board directory: the door sees nothing of the host above it.
  return {"DOORPC_DRIVE_C=" + root, "PCEXPRESS=" + start.pcexpress, "DOORPC_COM1=" + start.wire};
}

std::vector<std::string> DoorArguments(const DoorStart& start) {
  std::vector<std::string> args = {start.door, "-N" + std::to_string(start.node)};
  args.insert(args.end(), start.switches.begin(), start.switches.end());
  return args;
}

void ExecDoor(const DoorStart& start, std::string& error) {
  // The door's name may be relative to where we were.
  std::error_code ignored;
  std::string door = std::filesystem::absolute(start.door, ignored).string();
  if (chdir(start.board_dir.c_str()) != 0) {
    error = "cannot enter " + start.board_dir + ": " + std::strerror(errno);
    return;
  }
  for (const std::string& e : DoorEnvironment(start)) {
    // The split is at the first '=', so a value may hold more of them; a setting already in the
    // environment is replaced.
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
  std::vector<std::string> args = DoorArguments(start);
  std::vector<char*> argv;
  // The pointers lead into `args`, which must stay unchanged until execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(door.c_str(), argv.data());
  error = "cannot start " + door + ": " + std::strerror(errno);
}

std::string WireOptions(bool telnet, bool utf8) {
  // Each option brings its own comma, so the result can follow a wire name directly: "fd:5"
  // becomes "fd:5,telnet,utf8".
  std::string options;
  if (telnet) options += ",telnet";
  if (utf8) options += ",utf8";
  return options;
}

bool Cp437Terminal(std::string_view terminal_type) {
  static const char* const kCp437[] = {"ansi",    "ansi-bbs", "pcansi", "pc-ansi", "ansi.sys",
                                       "scoansi", "syncterm", "cterm",  "avatar",  "netrunner"};
  std::string t;
  for (char c : terminal_type) t += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The whole name has to match: "ANSI-BBS" is found, "ansi-256color" is not.
  for (const char* k : kCp437)
    if (t == k) return true;
  return false;
}

}  // namespace tools
