/*
 * Works out who a caller is when connections come through a balancer. ProxyStage::Add passes a
 * connection straight on unless its peer is a listed address; those wait as Held entries, each
 * with its own ProxyHeaderReader and deadline, while AddPollFds and Ready move them along in a
 * poll loop. Read receives no more than the reader's Want and hands it to Feed, so the call's own
 * bytes stay in the socket. The stage owns a waiting descriptor until it passes the call to out or
 * closes it.
 */
#include "tools/nodehost/proxy_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace nodehost {

namespace {

// The first byte differs from the 'P' that opens a version 1 line, so one byte is enough for Want
// and Feed to tell the versions apart.
const uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                  0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string WithPort(const std::string& host, unsigned port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Ntop(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(family, address, text, sizeof text);
  return text;
}

// At most five digits, so std::stoul cannot overflow; 99999 gets that far and falls to the 65535
// check. A leading zero is refused: "0" passes, "023" does not.
bool Port(const std::string& text, unsigned& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = unsigned(std::stoul(text));
  return port <= 65535 && (text == "0" || text[0] != '0');
}

// Header bytes come from the network and end up in stderr lines, so control and non-ASCII bytes
// turn into dots: a closing CR LF shows as "..".
std::string Printable(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += b >= 0x20 && b < 0x7F ? char(b) : '.';
  return out;
}

}  // namespace

bool CanonicalAddress(const std::string& text, std::string& out) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out = Ntop(AF_INET, &v4);
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    out = Ntop(AF_INET, &v4);
  } else {
    out = Ntop(AF_INET6, &v6);
  }
  return true;
}

std::string PeerHost(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  std::string text, out;
  if (peer.ss_family == AF_INET)
    text = Ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
  else if (peer.ss_family == AF_INET6)
    text = Ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr);
  return CanonicalAddress(text, out) ? out : "";
}

size_t ProxyHeaderReader::Want() const {
  if (state_ != State::kMore) return 0;
  if (bytes_.empty() || bytes_[0] != kV2Signature[0]) return 1;  // version 1: up to its CR LF
  // The fixed part of version 2 is 16 bytes, and its last two give the length of the rest, high
  // byte first: 0x00 0x0C is 12, for 28 bytes in all. Feed takes no more than Want, so the
  // subtraction cannot go below zero.
  if (bytes_.size() < 16) return 16 - bytes_.size();
  size_t length = size_t(bytes_[14]) << 8 | bytes_[15];
  return 16 + length - bytes_.size();
}

ProxyHeaderReader::State ProxyHeaderReader::Bad(const std::string& why) {
  error_ = why;
  return state_ = State::kBad;
}

// The outcome sticks: after kDone or kBad further bytes are ignored. The first call needs at least
// one byte, since bytes_[0] is read at once.
ProxyHeaderReader::State ProxyHeaderReader::Feed(const uint8_t* data, size_t size) {
  if (state_ != State::kMore) return state_;
  bytes_.insert(bytes_.end(), data, data + std::min(size, Want()));
  if (bytes_[0] == 'P') {
    static const char kStart[] = "PROXY ";
    for (size_t i = 0; i < bytes_.size() && i < 6; ++i)
      if (bytes_[i] != uint8_t(kStart[i])) return Bad("not a PROXY header");
    if (bytes_.size() >= 2 && bytes_[bytes_.size() - 2] == '\r' && bytes_.back() == '\n')
      return ParseV1();
    // Tested after the CR LF, so a line of exactly 107 bytes is still accepted.
    if (bytes_.size() >= kV1Max) return Bad("a PROXY line longer than 107 bytes");
    return state_;
  }
  for (size_t i = 0; i < bytes_.size() && i < 12; ++i)
    if (bytes_[i] != kV2Signature[i]) return Bad("not a PROXY header");
  // Want stops at 16 bytes first, so the length is checked before any of the rest is read.
  // Refusing more than kV2Max here keeps every later Want within the buffer in ProxyStage::Read.
  if (bytes_.size() == 16) {
    if (bytes_[12] >> 4 != 2) return Bad("PROXY version " + std::to_string(bytes_[12] >> 4));
    size_t length = size_t(bytes_[14]) << 8 | bytes_[15];
    if (16 + length > kV2Max) return Bad("a PROXY header of " + std::to_string(length) + " bytes");
  }
  if (bytes_.size() >= 16 && Want() == 0) return ParseV2();
  return state_;
}

// "PROXY TCP4 203.0.113.7 198.51.100.1 4000 23\r\n", or "PROXY UNKNOWN ...".
ProxyHeaderReader::State ProxyHeaderReader::ParseV1() {
  std::string line(bytes_.begin(), bytes_.end() - 2);
  std::vector<std::string> words;
  size_t at = 0;
  while (at <= line.size()) {
    size_t space = line.find(' ', at);
    if (space == std::string::npos) space = line.size();
    words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  // peer_ stays empty, and ProxyStage::Read then keeps the peer the connection came with.
  if (words.size() >= 2 && words[1] == "UNKNOWN") return state_ = State::kDone;
  if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6"))
    return Bad("a PROXY line that names no TCP connection: " + Printable(bytes_));
  in6_addr address;
  unsigned src_port, dst_port;
  int family = words[1] == "TCP4" ? AF_INET : AF_INET6;
  if (inet_pton(family, words[2].c_str(), &address) != 1 ||
      inet_pton(family, words[3].c_str(), &address) != 1 || !Port(words[4], src_port) ||
      !Port(words[5], dst_port))
    return Bad("a PROXY line with bad addresses: " + Printable(bytes_));
  std::string host;
  CanonicalAddress(words[2], host);
  peer_ = WithPort(host, src_port);
  return state_ = State::kDone;
}

ProxyHeaderReader::State ProxyHeaderReader::ParseV2() {
  int command = bytes_[12] & 0x0F;
  int family = bytes_[13] >> 4;
  size_t length = bytes_.size() - 16;
  const uint8_t* a = bytes_.data() + 16;
  if (command == 0) return state_ = State::kDone;  // LOCAL: the balancer's own check
  if (command != 1) return Bad("PROXY command " + std::to_string(command));
  if (family == 1) {
    // Source address, destination address, source port, destination port: 4 + 4 + 2 + 2 = 12
    // bytes, with the source port at a[8]. Bytes 0x0F 0xA0 there make port 4000. Bytes after the
    // addresses are skipped.
    if (length < 12) return Bad("a PROXY header too short for IPv4 addresses");
    std::string host;
    CanonicalAddress(Ntop(AF_INET, a), host);
    peer_ = WithPort(host, unsigned(a[8]) << 8 | a[9]);
  } else if (family == 2) {
    if (length < 36) return Bad("a PROXY header too short for IPv6 addresses");
    std::string host;
    CanonicalAddress(Ntop(AF_INET6, a), host);
    peer_ = WithPort(host, unsigned(a[32]) << 8 | a[33]);
  }
  // Other families (UNSPEC, Unix) name no address of a caller.
  return state_ = State::kDone;
}

void ProxyStage::Add(Arrival call, std::vector<Arrival>& out) {
  std::string host = PeerHost(call.fd);
  if (host.empty() || std::find(from_.begin(), from_.end(), host) == from_.end()) {
    out.push_back(std::move(call));
    return;
  }
  Held w;
  w.call = std::move(call);
  w.deadline = NowMs() + wait_ms_;
  // The header usually came in the connection's first packet.
  if (Read(w, out)) waiting_.push_back(std::move(w));
}

bool ProxyStage::Read(Held& w, std::vector<Arrival>& out) {
  uint8_t buf[ProxyHeaderReader::kV2Max];
  // A version 1 line is taken one byte per recv, so the loop goes on until the header ends or the
  // socket has nothing more for now.
  for (;;) {
    ssize_t got = recv(w.call.fd, buf, w.reader.Want(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {  // gone before a header: the balancer's health check does that
      close(w.call.fd);
      return false;
    }
    ProxyHeaderReader::State s = w.reader.Feed(buf, size_t(got));
    if (s == ProxyHeaderReader::State::kBad) {
      std::fprintf(stderr, "nodehost: %s from %s: %s; connection closed\n",
                   w.call.transport.c_str(), w.call.peer.c_str(), w.reader.Error().c_str());
      close(w.call.fd);
      return false;
    }
    if (s == ProxyHeaderReader::State::kDone) {
      if (!w.reader.Peer().empty()) w.call.peer = w.reader.Peer();
      out.push_back(std::move(w.call));
      return false;
    }
  }
}

void ProxyStage::AddPollFds(std::vector<pollfd>& fds) const {
  for (const Held& w : waiting_) fds.push_back({w.call.fd, POLLIN, 0});
}

// fds[i] belongs to waiting_[i], so waiting_ must keep its order between AddPollFds and this call;
// entries beyond count only have their deadline checked.
void ProxyStage::Ready(const pollfd* fds, size_t count, std::vector<Arrival>& out) {
  int64_t now = NowMs();
  std::vector<Held> still;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    Held& w = waiting_[i];
    if (i < count && fds[i].revents && !Read(w, out)) continue;
    // Also reached when Read got some bytes but no full header, so a slow sender cannot put the
    // deadline off.
    if (now >= w.deadline) {
      std::fprintf(stderr, "nodehost: %s from %s: no PROXY header in time; connection closed\n",
                   w.call.transport.c_str(), w.call.peer.c_str());
      close(w.call.fd);
      continue;
    }
    still.push_back(std::move(w));
  }
  waiting_ = std::move(still);
}

int64_t ProxyStage::Deadline() const {
  int64_t soonest = INT64_MAX;
  for (const Held& w : waiting_) soonest = std::min(soonest, w.deadline);
  return soonest;
}

// Held does not close its descriptor, so that is done here; with the list cleared, a second call
// such as the destructor's does nothing.
void ProxyStage::Stop() {
  for (Held& w : waiting_) close(w.call.fd);
  waiting_.clear();
}

}  // namespace nodehost
