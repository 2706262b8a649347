// Telnet callers on a TCP port: the socket is the call's stream as it is;
// the host's greeting asks the terminal type and the name.
#pragma once
#include <string>
#include <vector>

#include "tools/nodehost/proxy_protocol.h"
#include "tools/nodehost/transport.h"

namespace nodehost {

class TelnetTransport : public Transport {
 public:
  // Exits through Fail when the address and port cannot be listened on.
  // Connections from `proxy_from` start with a PROXY header.
  TelnetTransport(const std::string& address, int port,
                  const std::vector<std::string>& proxy_from = {});
  ~TelnetTransport() override;
  const char* Name() const override { return "telnet"; }
  void AddPollFds(std::vector<pollfd>& fds, bool accepting) override;
  void Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) override;
  int64_t Deadline() const override { return proxy_.Deadline(); }
  void Stop() override;
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  ProxyStage proxy_;
};

// A listening TCP socket on `address` and `port` (0: any free port, then
// `port` is set to the one bound); exits through Fail when it cannot.
int ListenTcp(const std::string& address, int& port);

}  // namespace nodehost
