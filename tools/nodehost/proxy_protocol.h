// The PROXY protocol header (versions 1 and 2) that a balancer puts before
// a caller's bytes to name the caller. It is read only from the addresses
// the sysop named (--proxy-from): from any other address a connection is a
// caller of its own, and what it sends is the call's bytes.
#pragma once
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nodehost/transport.h"

namespace nodehost {

// A numeric address in the form the host compares and logs; false when
// `text` is not one. An IPv4 address in IPv6 clothing is the IPv4 address.
bool CanonicalAddress(const std::string& text, std::string& out);
// The address part of a socket's peer, canonical; "" when it has none.
std::string PeerHost(int fd);

// Reads one header, never a byte beyond it: Want() says how many bytes may
// be read next, Feed() takes them.
class ProxyHeaderReader {
 public:
  enum class State { kMore, kDone, kBad };
  static constexpr size_t kV1Max = 107;   // the longest version 1 line, CR LF included
  static constexpr size_t kV2Max = 1040;  // 16 bytes and addresses with room for a few TLVs

  size_t Want() const;
  State Feed(const uint8_t* data, size_t size);
  State Current() const { return state_; }
  // The caller's address as the log shows it ("203.0.113.7:4000"), or ""
  // when the header names none (LOCAL, UNKNOWN): the connection's own counts.
  const std::string& Peer() const { return peer_; }
  const std::string& Error() const { return error_; }

 private:
  State Bad(const std::string& why);
  State ParseV1();
  State ParseV2();
  std::vector<uint8_t> bytes_;
  State state_ = State::kMore;
  std::string peer_, error_;
};

// Connections from the balancer wait here until their header is read
// (a few seconds at most); the others pass at once. A transport puts its
// accepted connections through it before its own handshake.
class ProxyStage {
 public:
  explicit ProxyStage(std::vector<std::string> from, int wait_ms = 3000)
      : from_(std::move(from)), wait_ms_(wait_ms) {}
  ~ProxyStage() { Stop(); }
  ProxyStage(const ProxyStage&) = delete;
  ProxyStage& operator=(const ProxyStage&) = delete;

  // `call` (fd and peer set) goes to `out` now, or waits for its header.
  void Add(Arrival call, std::vector<Arrival>& out);
  void AddPollFds(std::vector<pollfd>& fds) const;
  // The descriptors AddPollFds appended; calls through their header go to `out`.
  void Ready(const pollfd* fds, size_t count, std::vector<Arrival>& out);
  int64_t Deadline() const;
  size_t WaitingCount() const { return waiting_.size(); }
  void Stop();

 private:
  struct Held {
    Arrival call;
    ProxyHeaderReader reader;
    int64_t deadline = 0;
  };
  // False when the call is done with (through, or closed).
  bool Read(Held& w, std::vector<Arrival>& out);
  std::vector<std::string> from_;
  int wait_ms_;
  std::vector<Held> waiting_;
};

}  // namespace nodehost
