#include "tools/nodehost/node_console.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "tools/lib/descriptor_passing.h"
#include "tools/lib/door_start.h"

namespace nodehost {
namespace {

// One "key value" a line; a line end or backslash in a value is escaped.
std::string Escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string Unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[i + 1] == 'n' ? '\n' : v[i + 1];
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The processes of this console's session besides itself that still run:
// what a door left on the terminal (a shell it ran, that shell's jobs).
std::vector<pid_t> LeftInSession() {
  std::vector<pid_t> left;
  pid_t me = getpid(), session = getsid(0);
  // Only a console that leads its own session (a terminal's) owns what is
  // in it; another's session holds processes that are none of the call's.
  if (session != me) return left;
  DIR* proc = opendir("/proc");
  if (!proc) return left;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != 0 || pid <= 0 || pid == me) continue;
    char path[64], stat[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    size_t n = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    stat[n] = 0;
    const char* after_name = std::strrchr(stat, ')');  // the name may hold anything
    char state = 0;
    int ppid = 0, group = 0, sid = 0;
    if (after_name &&
        std::sscanf(after_name + 1, " %c %d %d %d", &state, &ppid, &group, &sid) == 4 &&
        sid == session && state != 'Z')
      left.push_back(pid_t(pid));
  }
  closedir(proc);
  return left;
}

void Pause(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&t, nullptr);
}

// Hangs up what the door left, as a closed terminal would, and kills what
// does not go within a second. Orphans come to this console (a subreaper)
// and are reaped here. True when anything was left.
bool EndLeftovers() {
  std::vector<pid_t> left = LeftInSession();
  if (left.empty()) return false;
  for (int signal : {SIGHUP, SIGKILL}) {
    for (pid_t pid : left) {
      kill(pid, signal);
      kill(pid, SIGCONT);
    }
    for (int i = 0; i < 50 && !left.empty(); ++i) {
      Pause(20);
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      left = LeftInSession();
    }
    if (left.empty()) break;
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return true;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The console's terminal as it was before the call: its foreground, its
// settings and the normal screen (a killed door leaves raw mode and the
// alternate screen; a job-control shell leaves its group in the foreground).
void ResetTerminal(const termios& settings) {
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  Say("\033[0m\033[?7h\033[?25h\033[?1049l\r\n");
}

}  // namespace

std::string EncodeNodeCall(const NodeCall& c) {
  std::string out = "call\n";
  auto line = [&](const char* key, const std::string& value) {
    out += std::string(key) + " " + Escape(value) + "\n";
  };
  line("door", c.door);
  line("board", c.board_dir);
  line("pcexpress", c.pcexpress);
  line("wire", c.wire_options);
  line("node", std::to_string(c.node));
  line("caller", c.caller);
  for (const std::string& s : c.switches) line("switch", s);
  for (const std::string& e : c.environment) line("env", e);
  return out;
}

bool DecodeNodeCall(const std::string& text, NodeCall& c) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "call") return false;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : Unescape(line.substr(sp + 1));
    if (key == "door")
      c.door = value;
    else if (key == "board")
      c.board_dir = value;
    else if (key == "pcexpress")
      c.pcexpress = value;
    else if (key == "wire")
      c.wire_options = value;
    else if (key == "node")
      c.node = std::atoi(value.c_str());
    else if (key == "caller")
      c.caller = value;
    else if (key == "switch")
      c.switches.push_back(value);
    else if (key == "env" && value.find('=') != std::string::npos)
      c.environment.push_back(value);
  }
  return !c.door.empty() && !c.board_dir.empty();
}

int RunNodeConsole(const std::string& control_path, int node) {
  int channel = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (channel < 0 || control_path.size() >= sizeof addr.sun_path) return 2;
  std::strcpy(addr.sun_path, control_path.c_str());
  if (connect(channel, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "node %d: cannot reach the node host: %s\n", node, strerror(errno));
    return 2;
  }
  tools::SendWithDescriptor(channel, "node " + std::to_string(node), -1);
  // Keys on this terminal are the door's; they never stop the console.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  // What a door leaves behind comes to the console when the door goes.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  termios settings{};
  bool terminal = tcgetattr(STDIN_FILENO, &settings) == 0;
  std::string n = std::to_string(node);
  Say("\033[H\033[2JNode " + n + " is waiting for a caller.\n");
  for (;;) {
    std::string text;
    std::vector<int> fds;
    if (!tools::ReceiveWithDescriptors(channel, text, fds)) return 0;  // the host has stopped
    // The caller's stream, and the node's claim in the board directory: the
    // door holds that too, so the node stays claimed while the door runs,
    // whatever becomes of the host.
    auto close_all = [&] {
      for (int f : fds) close(f);
    };
    NodeCall call;
    if (fds.empty() || !DecodeNodeCall(text, call)) {
      close_all();
      continue;
    }
    int fd = fds[0];
    Say("Node " + n + ": " + call.caller + " calls.\n");
    pid_t pid = fork();
    if (pid == 0) {
      for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
      for (const std::string& e : call.environment) putenv(strdup(e.c_str()));
      tools::DoorStart start;
      start.door = call.door;
      start.board_dir = call.board_dir;
      start.pcexpress = call.pcexpress;
      start.wire = "fd:" + std::to_string(fd) + call.wire_options;
      start.node = call.node;
      start.switches = call.switches;
      std::string error;
      tools::ExecDoor(start, error);
      std::fprintf(stderr, "node %d: %s\n", node, error.c_str());
      _exit(2);
    }
    close_all();
    if (pid < 0) {
      tools::SendWithDescriptor(channel, "exit no-process", -1);
      continue;
    }
    tools::SendWithDescriptor(channel, "pid " + std::to_string(pid), -1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // However the door ended, the next call finds the console as it was.
    bool left = EndLeftovers();
    termios now{};
    if (terminal && (left || !WIFEXITED(status) || tcgetattr(STDIN_FILENO, &now) != 0 ||
                     !SameSettings(now, settings)))
      ResetTerminal(settings);
    std::string how = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                        : "signal-" + std::to_string(WTERMSIG(status));
    tools::SendWithDescriptor(channel, "exit " + how, -1);
    Say("Node " + n + ": the call of " + call.caller + " ended, exit code " + how + ".\nNode " + n +
        " is waiting for a caller.\n");
  }
}

}  // namespace nodehost
