// SSH callers: a libssh server on its own port. Any user name is let in
// without a password, as boards take guests; the user name is the caller's
// name and the pty request's terminal type decides the charset. Each call
// has a thread of its own: the handshake, then the relay between the
// encrypted channel and the plain stream (a socketpair) the door gets.
#pragma once
#include <memory>
#include <string>

#include "tools/nodehost/transport.h"

namespace nodehost {

class SshTransport : public Transport {
 public:
  // `key_file`: the host key, made (owner-only) when it is not there yet.
  // Exits through Fail when the key or the port cannot be had.
  // A client that has not asked for its shell after `handshake_ms` is let go.
  SshTransport(const std::string& address, int port, const std::string& key_file, int handshake_ms);
  ~SshTransport() override;
  const char* Name() const override { return "ssh"; }
  void AddPollFds(std::vector<pollfd>& fds, bool accepting) override;
  void Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) override;
  int64_t Deadline() const override;
  void Stop() override;
  int Port() const { return port_; }

  // More clients in the handshake than this are let go at once.
  static constexpr size_t kMaxHandshakes = 32;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  int port_ = 0;
  int handshake_ms_;
};

}  // namespace nodehost
