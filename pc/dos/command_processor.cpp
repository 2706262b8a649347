#include "pc/dos/command_processor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "pc/dos/names.h"

namespace pc {
namespace {

// Drives count from 0 for A:, so 25 is Z:.
constexpr int kDriveZ = 25;

std::string& Shell() {
  static auto* shell = new std::string("/bin/sh");
  return *shell;
}

std::string TrimLeft(const std::string& s) {
  size_t i = s.find_first_not_of(" \t");
  return i == std::string::npos ? "" : s.substr(i);
}

// A text the shell reads as one word, whatever it holds.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string AddShellStartup(std::vector<std::string>& argv, std::vector<std::string>& env) {
  const char* tmp = std::getenv("TMPDIR");
  std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/doorpc-sh.XXXXXX";
  int fd = mkstemp(file.data());
  if (fd < 0) return "";
  // bash reads ENV only in its POSIX mode; else its rcfile, which then
  // stands in for the sysop's own ~/.bashrc and reads it first.
  std::string shell = argv.empty() ? "" : argv[0];
  bool bash = shell.substr(shell.find_last_of('/') + 1) == "bash";
  std::string text = "# The sysop's shell: EXIT in any case ends it.\n";
  if (bash) text += "[ -r \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n";
  // "exit" is the shell's own; the other fifteen spellings are functions.
  for (int mask = 1; mask < 16; ++mask) {
    std::string name = "exit";
    for (int i = 0; i < 4; ++i)
      if (mask & (1 << i)) name[size_t(i)] = char(std::toupper(uint8_t(name[size_t(i)])));
    text += name + "() { exit \"$@\"; }\n";
  }
  auto old = std::find_if(env.begin(), env.end(),
                          [](const std::string& v) { return v.rfind("ENV=", 0) == 0; });
  if (old != env.end()) {
    if (old->size() > 4) text += ". " + Quoted(old->substr(4)) + "\n";
    env.erase(old);
  }
  bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!written) {
    unlink(file.c_str());
    return "";
  }
  env.push_back("ENV=" + file);
  if (bash) argv.insert(argv.begin() + 1, {"--rcfile", file});
  return file;
}

std::vector<std::string> SplitCommandWords(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

void SetHostShell(const std::string& shell) {
  Shell() = shell.empty() ? "/bin/sh" : shell;
}

std::string CommandProcessorHost() {
  if (!DriveValid(kDriveZ)) return "";
  DosName n;
  // A nonzero result is an error; a name that resolves may still have no file behind it.
  if (ResolveDosName("Z:\\COMMAND.COM", n) || !n.last_exists) return "";
  return n.host;
}

std::vector<std::string> HostShellArguments(const std::string& tail, bool& interactive) {
  const std::string& shell = Shell();
  interactive = false;
  std::string rest = TrimLeft(tail);
  // Options before /C are dropped one at a time: "/Q /C dir x" loses "/Q", then yields the shell,
  // "-c" and "dir x".
  while (!rest.empty() && rest[0] == '/') {
    if (rest.size() >= 2 && (rest[1] == 'C' || rest[1] == 'c')) {
      std::string command = TrimLeft(rest.substr(2));
      // A batch file named first runs as the host script it is.
      std::vector<std::string> words = SplitCommandWords(command);
      if (!words.empty() && words[0].size() > 4 &&
          DosUpper(words[0].substr(words[0].size() - 4)) == ".BAT") {
        DosName n;
        // The script and its words go as separate arguments, without "-c", so the shell does not
        // parse them as a command line. A name that does not resolve falls through to "-c".
        if (!ResolveDosName(words[0], n) && n.last_exists) {
          std::vector<std::string> args{shell, n.host};
          args.insert(args.end(), words.begin() + 1, words.end());
          return args;
        }
      }
      return {shell, "-c", command};
    }
    size_t end = rest.find_first_of(" \t");
    rest = end == std::string::npos ? "" : TrimLeft(rest.substr(end));
  }
  if (!rest.empty()) return {shell, "-c", rest};
  interactive = true;
  return {shell, "-i"};
}

std::string HostShellPrompt(const std::string& prompt) {
  std::string out;
  for (size_t i = 0; i < prompt.size(); ++i) {
    char c = prompt[i];
    if (c != '$') {
      // The shell expands its prompt: nothing of the text may reach its expansions.
      if (c != '\\' && c != '`' && c != '$') out.push_back(c);
      continue;
    }
    // A lone $ at the end names no code and is dropped.
    if (++i >= prompt.size()) break;
    switch (char(std::toupper(uint8_t(prompt[i])))) {
      case 'P':
        // Left for the shell to expand, so the prompt follows its directory: "$P$G" becomes
        // "$PWD>".
        out += "$PWD";
        break;
      case 'G':
        out += '>';
        break;
      case 'L':
        out += '<';
        break;
      case 'B':
        out += '|';
        break;
      case 'Q':
        out += '=';
        break;
      case '_':
        out += '\n';
        break;
      case 'E':
        out += '\x1b';
        break;
      case '$':
        // Escaped, so the shell shows a dollar sign instead of starting an expansion.
        out += "\\$";
        break;
      case 'N':
        out += char('A' + CurrentDrive());
        break;
      default:
        break;
    }
  }
  return out;
}

namespace {

std::string& MadeDrive() {
  static auto* dir = new std::string();
  return *dir;
}

// The machine's own drive: COMMAND.COM, which stands for the host shell.
std::string MakeDriveDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/doorpc-z.XXXXXX";
  // mkdtemp writes the final name over the X's in place, so `dir` is the real path afterwards.
  if (!mkdtemp(dir.data())) return "";
  std::string file = dir + "/COMMAND.COM";
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fputs("The machine's command processor: it runs the host shell.\r\n", f);
    std::fclose(f);
    chmod(file.c_str(), 0444);
  }
  MadeDrive() = dir;
  return dir;
}

}  // namespace

void MakeMachineDrive() {
  if (DriveValid(kDriveZ)) return;
  // Most doors never look at Z:; its directory waits for the first name on it.
  SetDriveMadeOnUse(kDriveZ, MakeDriveDirectory);
}

void RemoveMachineDrive() {
  std::string& dir = MadeDrive();
  // Empty when the directory was never made or is already removed, so a second call does nothing.
  if (dir.empty()) return;
  std::string file = dir + "/COMMAND.COM";
  unlink(file.c_str());
  // rmdir takes only an empty directory, so the file has to go first.
  rmdir(dir.c_str());
  dir.clear();
}

}  // namespace pc
