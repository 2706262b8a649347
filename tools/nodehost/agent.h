// The balancer's agent check: on a TCP port of its own the host answers each
// connection with one line about its free nodes and closes it. "up ready
// N%" while nodes are free (N: the free share of the host's calls, which
// HAProxy takes as the server's weight in percent of the configured one),
// "drain" when the host is full, so new callers go to another host.
#pragma once
#include <poll.h>

#include <string>
#include <vector>

namespace nodehost {

class Agent {
 public:
  // Exits through Fail when it cannot listen.
  Agent(const std::string& address, int port);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  int Port() const { return port_; }
  void AddPollFds(std::vector<pollfd>& fds) const;
  // Answers every check waiting, with `free` of `capacity` calls free.
  void Ready(const pollfd* fds, size_t count, int free, int capacity);
  static std::string Reply(int free, int capacity);

 private:
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace nodehost
