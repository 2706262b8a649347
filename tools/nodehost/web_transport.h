// Callers from a web browser: the host serves a page with a terminal and
// takes each WebSocket on it as a call (libwebsockets, on a thread of its
// own). The door's stream is a socketpair whose far end the thread relays to
// and from the WebSocket; the door sends UTF-8, which the page's terminal
// shows.
#pragma once
#include <memory>
#include <string>

#include "tools/nodehost/transport.h"

namespace nodehost {

struct WebOptions {
  std::string address;
  int port = 0;
  std::string page_dir;   // index.html and its scripts
  std::string xterm_dir;  // the terminal's package (node_modules/@xterm/xterm)
  std::string proxy;      // the one address whose X-Forwarded-For is believed
  int handshake_ms = 30'000;
};

// The caller's address as logged: the socket's peer, or, when the socket's
// peer is the named proxy, the last address of its X-Forwarded-For.
std::string WebPeer(const std::string& socket_peer, const std::string& forwarded_for,
                    const std::string& proxy);

class WebTransport : public Transport {
 public:
  // Exits through Fail when the page or the port cannot be had.
  explicit WebTransport(const WebOptions& options);
  ~WebTransport() override;
  const char* Name() const override { return "web"; }
  void AddPollFds(std::vector<pollfd>& fds, bool accepting) override;
  void Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) override;
  void Stop() override;
  int Port() const { return port_; }

  struct Server;

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

}  // namespace nodehost
