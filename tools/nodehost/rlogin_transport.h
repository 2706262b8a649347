// rlogin callers (RFC 1282) on their own port: the handshake names the
// caller (its client user name; the server user name when that is empty)
// and the terminal type; after it the socket is the call's plain stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/nodehost/transport.h"

namespace nodehost {

// What an rlogin client's opening says: "\0client\0server\0term/speed\0".
struct RloginHello {
  std::string client_user, server_user, terminal;
  // The caller's name as the host takes it.
  const std::string& Caller() const { return client_user.empty() ? server_user : client_user; }
};

// Collects the opening a byte at a time, so that nothing after it is taken
// from the door's stream.
class RloginHandshake {
 public:
  enum class Step { kMore, kDone, kBad };
  Step Take(char c);
  const RloginHello& Hello() const { return hello_; }

  static constexpr size_t kLimit = 512;

 private:
  std::string fields_[4];
  int field_ = -1;  // -1 before the leading NUL
  size_t taken_ = 0;
  RloginHello hello_;
};

class RloginTransport : public Transport {
 public:
  RloginTransport(const std::string& address, int port, int handshake_ms);
  ~RloginTransport() override;
  const char* Name() const override { return "rlogin"; }
  void AddPollFds(std::vector<pollfd>& fds, bool accepting) override;
  void Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) override;
  int64_t Deadline() const override;
  void Stop() override;
  int Port() const { return port_; }

  static constexpr size_t kMaxHandshakes = 32;

 private:
  struct Opening {
    int fd;
    std::string peer;
    int64_t deadline;
    RloginHandshake handshake;
  };
  int listener_ = -1;
  int port_ = 0;
  int handshake_ms_;
  std::vector<Opening> openings_;
};

}  // namespace nodehost
