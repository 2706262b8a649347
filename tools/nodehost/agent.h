// The balancer's agent check: on a TCP port of its own the host answers each
// connection with one line about its free nodes and closes it. "up ready
// N% maxconn:M" while nodes are free: N is the free share of the host's
// calls, which HAProxy takes as the server's weight in percent of the
// configured one; M the calls the host can hold now (those on it and the
// free nodes), so that between two checks a burst of callers is never sent
// more than it can take. "drain" when the host is full, so new callers go to
// another host, or to the backup server when every host is full.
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
  // Answers every check waiting: `free` calls could start now, `in_use`
  // are on the host, of `capacity`.
  void Ready(const pollfd* fds, size_t count, int free, int in_use, int capacity);
  static std::string Reply(int free, int in_use, int capacity);

 private:
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace nodehost
