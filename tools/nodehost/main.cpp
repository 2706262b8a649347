// nodehost: the door's own little board. It listens for callers, gives each
// a free node, writes the node's board files, and starts the door for the
// caller on the call's stream inside the node's console, a tmux window the
// sysop can watch and type into. When the door ends it reads the drop file
// back, logs the call and closes the connection. A signal stops every door
// and waits for it.
#include <string>
#include <vector>

#include "tools/nodehost/host.h"
#include "tools/nodehost/node_console.h"
#include "tools/nodehost/options.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(nodehost::kUsage, stdout);
    return 0;
  }
  if (args.size() == 3 && args[0] == "--console" && !args[2].empty() && args[2].size() <= 3 &&
      args[2].find_first_not_of("0123456789") == std::string::npos)
    return nodehost::RunNodeConsole(args[1], std::stoi(args[2]));
  nodehost::Host host(nodehost::ParseHostOptions(args));
  return host.Run();
}
