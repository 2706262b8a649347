/*
 * Answers each waiting connection with one line of free capacity and closes it, reading nothing
 * from the peer. The owner's poll loop drives it: AddPollFds adds the listener, and Ready expects
 * that same entry first in its slice.
 */
#include "tools/nodehost/agent.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tools/nodehost/telnet_transport.h"

namespace nodehost {

Agent::Agent(const std::string& address, int port) : port_(port) {
  listener_ = ListenTcp(address, port_);
}

Agent::~Agent() {
  if (listener_ >= 0) close(listener_);
}

std::string Agent::Reply(int free, int in_use, int capacity) {
  if (free <= 0 || capacity <= 0) return "drain\n";
  // Whole-number division: 3 free of 8 gives 37, and 1 of 200 gives 0, raised to 1 so that a host
  // with room keeps some weight.
  int percent = std::clamp(free * 100 / capacity, 1, 100);
  return "up ready " + std::to_string(percent) + "% maxconn:" + std::to_string(in_use + free) +
         "\n";
}

void Agent::AddPollFds(std::vector<pollfd>& fds) const {
  fds.push_back({listener_, POLLIN, 0});
}

void Agent::Ready(const pollfd* fds, size_t count, int free, int in_use, int capacity) {
  if (count < 1 || !fds[0].revents) return;
  std::string reply = Reply(free, in_use, capacity);
  // The line fits any socket's buffer; a checker that reads nothing is not waited for.
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    }
    close(fd);
  }
}

}  // namespace nodehost
