#include "tools/nodehost/tmux_consoles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace nodehost {

namespace {

// A run of tmux's commands stays well below what a tmux client may send its
// server at once (16 KB).
constexpr size_t kRunBytes = 8000;

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TmuxConsoles::~TmuxConsoles() {
  Stop();
}

// tmux with its standard output and error output on the descriptors given
// (/dev/null for -1).
pid_t TmuxConsoles::Spawn(const std::vector<std::string>& args, int out, int errors) const {
  std::vector<std::string> all = {"tmux", "-L", server_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out >= 0 ? out : devnull, 1);
    dup2(errors >= 0 ? errors : devnull, 2);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("tmux", argv.data());
    _exit(127);
  }
  return pid;
}

int TmuxConsoles::Run(const std::vector<std::string>& args, std::string* output) const {
  int out[2] = {-1, -1}, errors[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return -1;
  }
  pid_t pid = Spawn(args, out[1], errors[1]);
  close(out[1]);
  close(errors[1]);
  if (pid < 0) {
    close(out[0]), close(errors[0]);
    return -1;
  }
  // Both read at once, so neither can fill while the other is waited on.
  std::string printed, said;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  std::string* into[2] = {&printed, &said};
  for (int open_fds = 2; open_fds > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[512];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else if (into[i]->size() < 4096) {
        into[i]->append(buf, size_t(n));
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  if (output) *output = printed;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return 0;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (code == 127 && said.empty()) {
    failure_ = "tmux is not installed (no tmux on PATH)";
  } else {
    failure_ =
        "tmux " + args[0] + ": " + (said.empty() ? "exit code " + std::to_string(code) : said);
    if (said.find("duplicate session") != std::string::npos)
      failure_ +=
          " (another node host uses the tmux server '" + server_ + "'; --tmux NAME picks another)";
  }
  return code;
}

int TmuxConsoles::LogWindow(const std::vector<int>& nodes) {
  int last = nodes.empty() ? 0 : *std::max_element(nodes.begin(), nodes.end());
  return std::max(10, last + 1);
}

bool TmuxConsoles::Start(const std::vector<int>& nodes, const std::vector<std::string>& commands,
                         const std::string& log) {
  if (nodes.empty()) return false;
  // tmux runs a command given as one word through the user's login shell;
  // given as words, it runs them itself.
  auto sh = [](const std::string& command) {
    return std::vector<std::string>{"/bin/sh", "-c", command};
  };
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // A node's screen is 80 by 25 and takes the whole terminal: no status line
  // takes a row of it; the window's name (who is on the node) goes to the
  // terminal's title instead.
  std::string first = std::to_string(nodes[0]);
  if (Run(with(with({"new-session", "-d", "-s", "nodes", "-x", "80", "-y", "25", "-n",
                     "node" + first + " free"},
                    sh(commands[0])),
               {";", "set-option", "-g", "status", "off"})) != 0)
    return false;
  started_ = true;
  // The other windows in few runs of tmux: a few hundred take a moment, not
  // a few hundred starts of tmux.
  std::vector<std::vector<std::string>> runs(1);
  size_t bytes = 0;
  auto add = [&](std::vector<std::string> command) {
    size_t size = 0;
    for (const std::string& word : command) size += word.size() + 1;
    if (!runs.back().empty() && bytes + size > kRunBytes) {
      runs.emplace_back();
      bytes = 0;
    }
    if (!runs.back().empty()) runs.back().push_back(";");
    runs.back().insert(runs.back().end(), command.begin(), command.end());
    bytes += size;
  };
  add({"set-option", "-g", "set-titles", "on"});
  add({"set-option", "-g", "set-titles-string", "#{window_index}: #{window_name}"});
  add({"set-option", "-g", "remain-on-exit", "off"});
  if (nodes[0] != 0) add({"move-window", "-s", "nodes:0", "-t", "nodes:" + first});
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::string n = std::to_string(nodes[i]);
    add(with({"new-window", "-d", "-t", "nodes:" + n, "-n", "node" + n + " free"},
             sh(commands[i])));
  }
  add(with({"new-window", "-d", "-t", "nodes:" + std::to_string(LogWindow(nodes)), "-n", "calls"},
           sh("tail -n 40 -F " + ShellQuote(log))));
  add({"select-window", "-t", "nodes:" + first});
  bool made = true;
  for (const std::vector<std::string>& run : runs) made = made && Run(run) == 0;
  if (made) return true;
  // The session is gone when the windows' commands ended as they started.
  if (Run({"has-session", "-t", "nodes"}) != 0)
    failure_ =
        "the consoles ended as soon as they started (node " + first + ": " + commands[0] + ")";
  return false;
}

void TmuxConsoles::Label(int node, const std::string& caller) {
  if (!started_) return;
  std::string n = std::to_string(node);
  labels_[node] = "node" + n + " " + (caller.empty() ? "free" : caller);
  if (label_pid_ < 0) NextLabels();
}

void TmuxConsoles::NextLabels() {
  if (labels_.empty()) return;
  // As many as fit one run (see kRunBytes); the rest go with the next.
  std::vector<std::string> args;
  size_t bytes = 0;
  while (!labels_.empty() && (args.empty() || bytes + labels_.begin()->second.size() < kRunBytes)) {
    auto [node, name] = *labels_.begin();
    labels_.erase(labels_.begin());
    if (!args.empty()) args.push_back(";");
    args.insert(args.end(), {"rename-window", "-t", "nodes:" + std::to_string(node), name});
    bytes += name.size() + 32;
  }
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
  KillServer();
}

void TmuxConsoles::KillServer() const {
  Run({"kill-server"});
}

pid_t TmuxConsoles::ServerPid() const {
  std::string out;
  if (Run({"display-message", "-p", "#{pid}"}, &out) != 0) return -1;
  pid_t pid = pid_t(std::atol(out.c_str()));
  return pid > 0 ? pid : -1;
}

std::string TmuxConsoles::AttachCommand() const {
  return "tmux -L " + ShellQuote(server_) + " attach -t nodes";
}

}  // namespace nodehost
