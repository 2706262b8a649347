// How callers reach the host. Each transport (telnet, and the others beside
// it) listens on its own port, does its own handshake and hands the host an
// Arrival: the host's end of a plain byte stream for the door, with what
// the handshake told about the caller. The host places arrivals on nodes;
// a transport never sees a node.
#pragma once
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nodehost {

struct Arrival {
  int fd = -1;                // the call's stream; the door gets it as fd:N
  std::string transport;      // "telnet", ...: named in the call log
  std::string peer;           // the caller's address as logged
  std::string name;           // the caller's name when the handshake gave one
  std::string terminal_type;  // when the handshake gave one
  bool telnet = false;        // the stream carries telnet (asked in the greeting, the door's wire)
  bool unicode = false;       // the caller's end takes UTF-8 only, whatever --charset says
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual const char* Name() const = 0;
  // Appends the descriptors to poll; while `accepting` is false no new
  // caller is taken (they wait in the kernel's queue).
  virtual void AddPollFds(std::vector<pollfd>& fds, bool accepting) = 0;
  // The descriptors AddPollFds appended, with their events; calls that are
  // through the handshake go to `arrivals`.
  virtual void Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) = 0;
  // When Ready wants to run even with nothing to read (steady ms).
  virtual int64_t Deadline() const { return INT64_MAX; }
  // Takes no more callers and lets go of those still in a handshake.
  virtual void Stop() = 0;
};

// A socket address as the call log shows it: "127.0.0.1:4000", "[::1]:4000".
std::string PeerAddress(int fd);
// The address part of such a peer, without the port: "127.0.0.1", "::1".
std::string PeerHost(const std::string& peer);

}  // namespace nodehost
