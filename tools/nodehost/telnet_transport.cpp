/*
 * Opens TCP listening sockets, puts peer addresses into text, and accepts Telnet callers.
 * ListenTcp and PeerAddress also serve the SSH transport. Each accepted socket becomes an Arrival
 * that passes through proxy_ on its way to the host, so the poll descriptors, readiness and
 * stopping of that stage are handled together with the listener's.
 */
#include "tools/nodehost/telnet_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/nodehost/options.h"

namespace nodehost {

int ListenTcp(const std::string& address, int& port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    Fail("cannot listen on " + address);
  // Only the first address found is used. The socket is non-blocking because both transports
  // accept in a loop until nothing is left; a blocking accept would hang the host there.
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  // Lets a restarted host bind the port while old connections on it are still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A burst of callers waits in the kernel's queue until the host takes
  // them; a short queue drops their handshakes and leaves them connected to
  // nothing for many seconds.
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
    freeaddrinfo(found);
    Fail("cannot listen on " + address + " port " + service + ": " + strerror(errno));
  }
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // Asks for the port really bound, which the caller cannot know when it passed 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  else if (bound.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return fd;
}

std::string PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (peer.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    // The brackets keep the colons of an IPv6 address apart from the one before the port; PeerHost
    // relies on them.
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "local";
}

std::string PeerHost(const std::string& peer) {
  // For "[a:b]:23" the bracket is found at 4, so 3 characters from index 1 give "a:b". Text
  // without a colon, such as "local", comes back whole.
  if (!peer.empty() && peer[0] == '[') return peer.substr(1, peer.find(']') - 1);
  size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

TelnetTransport::TelnetTransport(const std::string& address, int port,
                                 const std::vector<std::string>& proxy_from)
    : port_(port), proxy_(proxy_from) {
  listener_ = ListenTcp(address, port_);
}

TelnetTransport::~TelnetTransport() {
  Stop();
}

void TelnetTransport::AddPollFds(std::vector<pollfd>& fds, bool accepting) {
  // The listener always takes the first slot, even as -1, because Ready hands everything after it
  // to proxy_.
  fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
  proxy_.AddPollFds(fds);
}

void TelnetTransport::Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) {
  // Comes before the listener's checks, so waiting connections are served even when no new caller
  // has come or the listener is closed. It also precedes Add, whose new sockets these poll results
  // do not cover.
  if (count > 1) proxy_.Ready(fds + 1, count - 1, arrivals);
  if (count < 1 || !fds[0].revents || listener_ < 0) return;
  // Everyone queued is taken at once, so each hears promptly whether a node
  // is theirs.
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern a single attempt, and more callers may be queued behind it.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: the queue is empty; EMFILE and the like: taken at the next round
    }
    Arrival a;
    a.fd = fd;
    a.transport = Name();
    a.peer = PeerAddress(fd);
    a.telnet = true;
    proxy_.Add(std::move(a), arrivals);
  }
}

void TelnetTransport::Stop() {
  // The destructor calls Stop again; the -1 set here keeps the descriptor from being closed twice.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  proxy_.Stop();
}

}  // namespace nodehost
