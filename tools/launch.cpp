// launch: starts the door for a caller that a board other than PC-Express
// handed over with a DOOR32.SYS or DOOR.SYS drop file. It writes the node's
// PC-Express board files, then becomes the door with the caller's wire and
// -N, so the board gets the door's exit code.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lib/board_writer.h"
#include "tools/lib/door_start.h"
#include "tools/lib/other_drop_files.h"
#include "tools/lib/tool_args.h"

namespace {

const char kUsage[] =
    "usage: launch DROPFILE [options] [-- door switches]\n"
    "\n"
    "Starts the door for the caller of DROPFILE (DOOR32.SYS or DOOR.SYS, told apart by\n"
    "their first line). The node's PC-Express files are written into the board directory:\n"
    "the caller's drop file for every call, the board configuration, conference file and\n"
    "call counters when missing. The board directory is the door's drive C: and its\n"
    "current directory (DEMO is looked for there). The door's exit code is launch's.\n"
    "\n"
    "  --board DIR             the board directory [the drop file's directory]\n"
    "  --door PATH             the door program [door beside launch]\n"
    "  --charset cp437|utf8    what the caller's terminal shows [cp437]\n"
    "  --telnet on|off         speak telnet on the caller's line [on for the socket of a\n"
    "                          telnet call (comm type 2), off otherwise]\n"
    "  --wire WIRE             the caller's wire instead (fd:N, stdio, tty:DEVICE, ...)\n"
    "  any boardfile write option (boardfile --help), e.g. --board-name, --sysop;\n"
    "  it wins over the drop file's value.\n"
    "\n"
    "The caller's wire: a DOOR32.SYS handle the door holds is used as fd:N (a socket, pipe\n"
    "or terminal; anything else is refused); a handle of -1 (or one not held), and\n"
    "DOOR.SYS, mean the caller is on standard input and output.\n"
    "Local calls (comm type 0, COM0:) use no port. Nodes above 9 run as their last digit.\n"
    "launch exits 2 when it cannot start the door.\n";

[[noreturn]] void Fail(const std::string& message) {
  tools::ToolFail("launch", message);
}

// What the command line says. board_files gathers the boardfile options; main fills in its
// directory and node later.
struct Options {
  std::string drop_file, board, door, wire;
  bool utf8 = false;
  int telnet = -1;  // -1: from the drop file
  tools::BoardSettings board_files;
  std::vector<std::string> switches;
};

// Options may stand before or after the drop file, which is the one bare word allowed. launch's
// own options are matched first, and any other word with a dash is offered to the board options.
Options Parse(const std::vector<std::string>& list) {
  Options o;
  tools::ToolArgs args("launch", list);
  while (args.Next()) {
    const std::string& a = args.Arg();
    if (a == "--board") {
      o.board = args.Value();
    } else if (a == "--door") {
      o.door = args.Value();
    } else if (a == "--wire") {
      o.wire = args.Value();
    } else if (a == "--charset") {
      std::string v = args.Value();
      if (v != "cp437" && v != "utf8") Fail("--charset is cp437 or utf8, not " + v);
      o.utf8 = v == "utf8";
    } else if (a == "--telnet") {
      std::string v = args.Value();
      if (v != "on" && v != "off") Fail("--telnet is on or off, not " + v);
      o.telnet = v == "on";
    } else if (a.size() > 1 && a[0] == '-') {
      if (!args.TakeBoardOption(o.board_files)) args.Unknown();
    } else if (o.drop_file.empty()) {
      o.drop_file = a;
    } else {
      Fail("one drop file only: " + a);
    }
  }
  o.switches = args.Rest();
  if (o.drop_file.empty()) Fail("which drop file? (see launch --help)");
  return o;
}

// What a handle the door holds is, for its wire: a socket, pipe or
// terminal carries a caller; anything else (a file, /dev/null, a directory)
// is refused here rather than met as a line without carrier.
enum class Handle { kNotHeld, kSocket, kOther };

Handle Held(int fd) {
  struct stat st;
  // 0, 1 and 2 are the door's standard handles: a board that names them
  // hands the caller over on standard input and output.
  if (fd <= 2 || fstat(fd, &st) != 0) return Handle::kNotHeld;
  if (S_ISSOCK(st.st_mode)) return Handle::kSocket;
  if (S_ISFIFO(st.st_mode) || isatty(fd)) return Handle::kOther;
  const char* kind = S_ISREG(st.st_mode)   ? "a regular file"
                     : S_ISDIR(st.st_mode) ? "a directory"
                     : S_ISCHR(st.st_mode) ? "a device that is not a terminal"
                                           : "not a socket";
  Fail("DOOR32.SYS line 2: handle " + std::to_string(fd) + " is " + kind +
       ", not a socket, pipe or terminal");
}

std::string Wire(const tools::OtherCall& call, const Options& o) {
  if (!o.wire.empty()) return o.wire;
  if (call.local) return "none";
  Handle held = call.kind == tools::OtherCall::Kind::Door32 ? Held(call.handle) : Handle::kNotHeld;
  if (held != Handle::kNotHeld) {
    bool telnet = o.telnet >= 0 ? o.telnet == 1 : call.comm_type == 2 && held == Handle::kSocket;
    return "fd:" + std::to_string(call.handle) + tools::WireOptions(telnet, o.utf8);
  }
  return "stdio" + tools::WireOptions(o.telnet == 1, o.utf8);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  Options o = Parse(args);
  tools::OtherCall call;
  try {
    call = tools::ReadOtherDropFile(o.drop_file);
  } catch (const tools::BoardError& e) {
    Fail(e.what());
  }
  if (call.node < 0) Fail("the drop file's node is " + std::to_string(call.node));
  // The caller's line is known good before any board file is written.
  std::string wire = Wire(call, o);
  int node = int(call.node % 10);
  if (call.node > 9)
    std::fprintf(stderr, "launch: node %ld runs as the door's node %d\n", call.node, node);

  namespace fs = std::filesystem;
  std::string board = o.board.empty() ? fs::absolute(o.drop_file).parent_path().string() : o.board;
  tools::BoardSettings& s = o.board_files;
  s.dir = board;
  s.node = node;
  tools::AddCallSettings(call, s);
  // A new board configuration finds the display files on C:, the board directory.
  if (!s.values.count("--display-dir") &&
      !fs::exists(tools::BoardFilePath(board, "EXPRESS.CF" + std::to_string(node))))
    s.values["--display-dir"] = "C:\\";
  std::vector<std::string> warnings;
  try {
    tools::PrepareNode(s, warnings);
  } catch (const tools::BoardError& e) {
    Fail(e.what());
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "launch: warning: %s\n", w.c_str());

  tools::DoorStart start;
  start.door = o.door.empty() ? tools::DoorBesideMe() : o.door;
  start.board_dir = fs::absolute(board).string();
  start.wire = wire;
  start.node = node;
  start.switches = o.switches;
  std::string error;
  tools::ExecDoor(start, error);
  Fail(error);
}
