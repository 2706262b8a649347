// A host process started for a DOS child: its arguments, environment,
// working directory and its three standard descriptors, nothing more of the
// machine's; the sysop's terminal is lent to it while it runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct HostChild {
  std::string path;               // host program
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // NAME=VALUE
  std::string cwd;
  int std_fds[3] = {-1, -1, -1};  // -1: /dev/null
};

// Runs the child to its end. Returns 0 and the DOS return code word (exit
// code low, termination type high), or a DOS error code when it cannot start.
uint16_t RunHostChild(const HostChild& child, uint16_t& return_code);

}  // namespace pc
