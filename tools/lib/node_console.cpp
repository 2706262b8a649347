/*
 * Waits at a node's terminal for calls from the node host and runs the door there for each, one at
 * a time. A call arrives over a Unix socket as encoded text with its descriptors; a forked child
 * becomes the door while the parent reports the pid, waits, and reports how it ended.
 * EncodeNodeCall and DecodeNodeCall are the two ends of one line format, so a key changed in one
 * must change in the other.
 */
#include "tools/lib/node_console.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/lib/descriptor_passing.h"
#include "tools/lib/door_start.h"

namespace tools {
namespace {

// One "key value" a line; a line end or backslash in a value is escaped.
std::string Escape(const std::string& v) {
  // The backslash is escaped as well so that a DOS path such as C:\new, sent as C:\\new, does not
  // come back with a line end in it.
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
    // Both characters of a pair are consumed together, so an escaped backslash followed by n stays
    // a backslash and an n. A lone backslash at the end is kept.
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
  // A repeated key carries a list, one line per entry, and the order is kept.
  for (const std::string& s : c.switches) line("switch", s);
  for (const std::string& e : c.environment) line("env", e);
  return out;
}

// Expects a fresh `c`: keys that are absent leave their fields alone, and switches and environment
// entries are appended. Unknown keys are skipped.
bool DecodeNodeCall(const std::string& text, NodeCall& c) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "call") return false;
  while (std::getline(in, line)) {
    // Only the first space separates, so values may contain spaces.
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
  // SOCK_SEQPACKET keeps message boundaries, so one receive gives one whole message; SOCK_CLOEXEC
  // keeps this channel out of the door.
  int channel = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than the field, to leave room for the null that strcpy adds.
  if (channel < 0 || control_path.size() >= sizeof addr.sun_path) return 2;
  std::strcpy(addr.sun_path, control_path.c_str());
  if (connect(channel, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "node %d: cannot reach the node host: %s\n", node, strerror(errno));
    return 2;
  }
  // The first message tells the host which node this console serves.
  SendWithDescriptor(channel, "node " + std::to_string(node), -1);
  // Keys on this terminal are the door's; they never stop the console.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  std::string n = std::to_string(node);
  Say("\033[H\033[2JNode " + n + " is waiting for a caller.\n");
  for (;;) {
    std::string text;
    std::vector<int> fds;
    if (!ReceiveWithDescriptors(channel, text, fds)) return 0;  // the host has stopped
    // The caller's stream, and the node's claim in the board directory: the
    // door holds that too, so the node stays claimed while the door runs,
    // whatever becomes of the host.
    auto close_all = [&] {
      for (int f : fds) close(f);
    };
    NodeCall call;
    // A message that is no usable call is dropped with its descriptors, and the wait goes on.
    if (fds.empty() || !DecodeNodeCall(text, call)) {
      close_all();
      continue;
    }
    int fd = fds[0];
    Say("Node " + n + ": " + call.caller + " calls.\n");
    pid_t pid = fork();
    if (pid == 0) {
      // Ignored signals stay ignored across exec, so the door would not react to Ctrl-C without
      // this reset.
      for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
      // putenv keeps the pointer it is given, hence the copy that is never freed. ExecDoor sets
      // its own variables later, so those win over the same names here.
      for (const std::string& e : call.environment) putenv(strdup(e.c_str()));
      DoorStart start;
      start.door = call.door;
      start.board_dir = call.board_dir;
      start.pcexpress = call.pcexpress;
      // The descriptor keeps its number through fork and exec, as it was received without
      // close-on-exec.
      start.wire = "fd:" + std::to_string(fd) + call.wire_options;
      start.node = call.node;
      start.switches = call.switches;
      std::string error;
      ExecDoor(start, error);
      std::fprintf(stderr, "node %d: %s\n", node, error.c_str());
      // _exit skips the exit handlers and stdio buffers inherited from the parent; the parent then
      // reports "exit 2".
      _exit(2);
    }
    // The child has its own copies. Kept open here, the caller's stream would outlast the door.
    close_all();
    if (pid < 0) {
      SendWithDescriptor(channel, "exit no-process", -1);
      continue;
    }
    SendWithDescriptor(channel, "pid " + std::to_string(pid), -1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 0 is reported as "0", a death by signal 9 as "signal-9".
    std::string how = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                        : "signal-" + std::to_string(WTERMSIG(status));
    SendWithDescriptor(channel, "exit " + how, -1);
    Say("Node " + n + ": the call of " + call.caller + " ended, exit code " + how + ".\nNode " + n +
        " is waiting for a caller.\n");
  }
}

}  // namespace tools
