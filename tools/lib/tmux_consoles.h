// The sysop's node consoles: one tmux server of the node host's own (its
// socket name given), one session "nodes" with a window per node and one
// with the call log. The sysop attaches with `tmux -L NAME attach -t nodes`.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace tools {

class TmuxConsoles {
 public:
  explicit TmuxConsoles(std::string server) : server_(std::move(server)) {}

  // The session with one window per node running `commands[i]` (window
  // index = node number), and a window "calls" showing `log`. Each command
  // runs with /bin/sh, whatever the user's login shell is (a service user's
  // is often nologin). False when tmux cannot make them; Failure() says why.
  bool Start(const std::vector<int>& nodes, const std::vector<std::string>& commands,
             const std::string& log);
  // The node's window name shows whether it is busy and for whom.
  void Label(int node, const std::string& caller);
  void Stop();
  std::string AttachCommand() const;
  // The server's process; -1 when none runs under the name.
  pid_t ServerPid() const;
  // Ends the server under the name, whoever started it.
  void KillServer() const;
  const std::string& Failure() const { return failure_; }

 private:
  // tmux's exit code; its standard output goes to `output` when given; its
  // error output, when it fails, becomes the failure.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr) const;
  std::string server_;
  mutable std::string failure_;  // what the last failed tmux command said
  bool started_ = false;
};

// `text` quoted for sh.
std::string ShellQuote(const std::string& text);

}  // namespace tools
