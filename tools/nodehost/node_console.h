// A node's console: the program in the node's tmux window. It takes each
// call from the node host (the caller's socket comes over the host's
// channel), runs the door on this terminal for it and reports the door's
// process and exit code back.
#pragma once
#include <string>
#include <vector>

namespace nodehost {

struct NodeCall {
  std::string door, board_dir;
  std::string pcexpress = "C:\\";  // where on C: the node's files are
  std::string wire_options;        // after fd:N
  int node = 0;
  std::string caller;
  std::vector<std::string> switches;
  std::vector<std::string> environment;  // NAME=VALUE
};

std::string EncodeNodeCall(const NodeCall& call);
bool DecodeNodeCall(const std::string& text, NodeCall& call);

// Serves node `node` for the host at `control_path` until the host closes
// the channel; returns the console's exit code.
int RunNodeConsole(const std::string& control_path, int node);

}  // namespace nodehost
