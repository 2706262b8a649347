// The sysop's node consoles: one tmux server of the node host's own (its
// socket name given), one session "nodes" with a window per node and one
// with the call log. The sysop attaches with `tmux -L NAME attach -t nodes`.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace nodehost {

class TmuxConsoles {
 public:
  explicit TmuxConsoles(std::string server) : server_(std::move(server)) {}
  ~TmuxConsoles();

  // The session with one window per node running `commands[i]` (window
  // index = node number), and a window "calls" showing `log` after the last
  // node's (index 10 when every node is below 10). Each command runs with
  // /bin/sh, whatever the user's login shell is (a service user's is often
  // nologin). False when tmux cannot make them; Failure() says why.
  bool Start(const std::vector<int>& nodes, const std::vector<std::string>& commands,
             const std::string& log);
  // The node's window name shows whether it is busy and for whom. Names go
  // to tmux in the background, in order, many in one run of tmux, so a host
  // with many calls starting at once never waits for tmux.
  void Label(int node, const std::string& caller);
  // A descriptor that is readable when the run of tmux that renames windows
  // has ended (-1 when none runs); then Reap().
  int BusyFd() const { return label_fd_; }
  void Reap();
  void Stop();
  std::string AttachCommand() const;
  // The server's process; -1 when none runs under the name.
  pid_t ServerPid() const;
  // Ends the server under the name, whoever started it.
  void KillServer() const;
  const std::string& Failure() const { return failure_; }
  static int LogWindow(const std::vector<int>& nodes);

 private:
  // tmux's exit code; its standard output goes to `output` when given; its
  // error output, when it fails, becomes the failure.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr) const;
  pid_t Spawn(const std::vector<std::string>& args, int out = -1, int errors = -1) const;
  void NextLabels();
  std::string server_;
  mutable std::string failure_;  // what the last failed tmux command said
  bool started_ = false;
  std::map<int, std::string> labels_;  // waiting for the next run
  pid_t label_pid_ = -1;
  int label_fd_ = -1;
};

// `text` quoted for sh.
std::string ShellQuote(const std::string& text);

}  // namespace nodehost
