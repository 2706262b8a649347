#include "tools/lib/tmux_consoles.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tools {

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TmuxConsoles::~TmuxConsoles() {
  Stop();
}

pid_t TmuxConsoles::Spawn(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"tmux", "-L", server_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = fork();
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
  return pid;
}

int TmuxConsoles::Run(const std::vector<std::string>& args) const {
  pid_t pid = Spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TmuxConsoles::LogWindow(const std::vector<int>& nodes) {
  int last = nodes.empty() ? 0 : *std::max_element(nodes.begin(), nodes.end());
  return std::max(10, last + 1);
}

bool TmuxConsoles::Start(const std::vector<int>& nodes, const std::vector<std::string>& commands,
                         const std::string& log) {
  if (nodes.empty()) return false;
  // A node's screen is 80 by 25, the status line below it.
  std::string first = std::to_string(nodes[0]);
  if (Run({"new-session", "-d", "-s", "nodes", "-x", "80", "-y", "26", "-n",
           "node" + first + " free", commands[0]}) != 0)
    return false;
  started_ = true;
  // The other windows in one run of tmux: a few hundred take a moment, not
  // a few hundred starts of tmux.
  std::vector<std::string> more = {"set-option", "-g", "remain-on-exit", "off"};
  if (nodes[0] != 0)
    more.insert(more.end(), {";", "move-window", "-s", "nodes:0", "-t", "nodes:" + first});
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::string n = std::to_string(nodes[i]);
    more.insert(more.end(), {";", "new-window", "-d", "-t", "nodes:" + n, "-n",
                             "node" + n + " free", commands[i]});
  }
  more.insert(more.end(),
              {";", "new-window", "-d", "-t", "nodes:" + std::to_string(LogWindow(nodes)), "-n",
               "calls", "tail -n 40 -F " + ShellQuote(log)});
  more.insert(more.end(), {";", "select-window", "-t", "nodes:" + first});
  return Run(more) == 0;
}

void TmuxConsoles::Label(int node, const std::string& caller) {
  if (!started_) return;
  std::string n = std::to_string(node);
  labels_[node] = "node" + n + " " + (caller.empty() ? "free" : caller);
  if (label_pid_ < 0) NextLabels();
}

void TmuxConsoles::NextLabels() {
  if (labels_.empty()) return;
  std::vector<std::string> args;
  for (const auto& [node, name] : labels_) {
    if (!args.empty()) args.push_back(";");
    args.insert(args.end(), {"rename-window", "-t", "nodes:" + std::to_string(node), name});
  }
  labels_.clear();
  label_pid_ = Spawn(args);
  if (label_pid_ < 0) return;
  label_fd_ = int(syscall(SYS_pidfd_open, label_pid_, 0));
  if (label_fd_ < 0) Reap();  // no pidfd: this run is waited for
}

void TmuxConsoles::Reap() {
  if (label_pid_ < 0) return;
  while (waitpid(label_pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  label_pid_ = -1;
  if (label_fd_ >= 0) close(label_fd_);
  label_fd_ = -1;
  NextLabels();
}

void TmuxConsoles::Stop() {
  if (!started_) return;
  labels_.clear();
  Reap();
  started_ = false;
  Run({"kill-server"});
}

std::string TmuxConsoles::AttachCommand() const {
  return "tmux -L " + ShellQuote(server_) + " attach -t nodes";
}

}  // namespace tools
