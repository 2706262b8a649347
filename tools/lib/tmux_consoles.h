// The sysop's node consoles: one tmux server of the node host's own (its
// socket name given), one session "nodes" with a window per node and one
// with the call log. The sysop attaches with `tmux -L NAME attach -t nodes`.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tools {

class TmuxConsoles {
 public:
  explicit TmuxConsoles(std::string server) : server_(std::move(server)) {}
  ~TmuxConsoles();

  // The session with one window per node running `commands[i]` (window
  // index = node number), and a window "calls" showing `log` after the last
  // node's (index 10 when every node is below 10). False when tmux cannot
  // make them.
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
  static int LogWindow(const std::vector<int>& nodes);

 private:
  int Run(const std::vector<std::string>& args) const;
  pid_t Spawn(const std::vector<std::string>& args) const;
  void NextLabels();
  std::string server_;
  bool started_ = false;
  std::map<int, std::string> labels_;  // waiting for the next run
  pid_t label_pid_ = -1;
  int label_fd_ = -1;
};

// `text` quoted for sh.
std::string ShellQuote(const std::string& text);

}  // namespace tools
