/*
 * Each change to the session is a separate run of the tmux program, judged by its exit status
 * alone. Start comes first: it makes the session that Label addresses by name and sets the flag
 * without which Stop does nothing. Window commands are shell text, so the log's path is quoted
 * before it goes into one.
 */
#include "tools/lib/tmux_consoles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools {

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Returns tmux's exit status, 127 when it cannot be executed, or -1 when the fork fails or a
// signal ends it.
int TmuxConsoles::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"tmux", "-L", server_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("tmux", argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TmuxConsoles::Start(const std::vector<int>& nodes, const std::vector<std::string>& commands,
                         const std::string& log) {
  if (nodes.empty()) return false;
  // A node's screen is 80 by 25 and takes the whole terminal: no status line
  // takes a row of it; the window's name (who is on the node) goes to the
  // terminal's title instead.
  std::string first = std::to_string(nodes[0]);
  if (Run({"new-session", "-d", "-s", "nodes", "-x", "80", "-y", "25", "-n",
           "node" + first + " free", commands[0], ";", "set-option", "-g", "status", "off"}) != 0)
    return false;
  // Set before the other windows are made, so that Stop still ends the server if one of them
  // fails.
  started_ = true;
  Run({"set-option", "-g", "set-titles", "on"});
  Run({"set-option", "-g", "set-titles-string", "#{window_index}: #{window_name}"});
  Run({"set-option", "-g", "remain-on-exit", "off"});
  // Without a configuration file the first window gets index 0; for nodes 3 and 4 it moves to 3.
  if (nodes[0] != 0) Run({"move-window", "-s", "nodes:0", "-t", "nodes:" + first});
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::string n = std::to_string(nodes[i]);
    if (Run({"new-window", "-d", "-t", "nodes:" + n, "-n", "node" + n + " free", commands[i]}) != 0)
      return false;
  }
  Run({"new-window", "-d", "-t", "nodes:10", "-n", "calls", "tail -n 40 -F " + ShellQuote(log)});
  Run({"select-window", "-t", "nodes:" + first});
  return true;
}

void TmuxConsoles::Label(int node, const std::string& caller) {
  std::string n = std::to_string(node);
  Run({"rename-window", "-t", "nodes:" + n, "node" + n + " " + (caller.empty() ? "free" : caller)});
}

void TmuxConsoles::Stop() {
  if (!started_) return;
  started_ = false;
  Run({"kill-server"});
}

std::string TmuxConsoles::AttachCommand() const {
  return "tmux -L " + ShellQuote(server_) + " attach -t nodes";
}

}  // namespace tools
