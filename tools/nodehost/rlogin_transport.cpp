/*
 * Accepts rlogin connections and takes each through its opening handshake from a poll loop.
 * AddPollFds lists the listener and then the openings, and Ready relies on that order to match
 * results to them. Bytes go one by one through RloginHandshake::Take; once it is done and the
 * answering NUL is sent, the descriptor leaves as an Arrival. Until then the transport owns it,
 * and closes it on a bad opening, at the deadline or in Stop.
 */
#include "tools/nodehost/rlogin_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tools/nodehost/telnet_transport.h"

namespace nodehost {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// field_ runs from -1 through 0, 1 and 2, and the NUL that ends the third field completes the
// opening: "\0red\0guest\0vt100/38400\0" gives red, guest and vt100. The 513th byte is refused,
// which bounds what a client can make the host store.
RloginHandshake::Step RloginHandshake::Take(char c) {
  if (++taken_ > kLimit) return Step::kBad;
  if (field_ < 0) {
    if (c != '\0') return Step::kBad;
    field_ = 0;
    return Step::kMore;
  }
  if (c != '\0') {
    fields_[field_] += c;
    return Step::kMore;
  }
  if (++field_ < 3) return Step::kMore;
  hello_.client_user = fields_[0];
  hello_.server_user = fields_[1];
  // "vt100/38400": the speed is the client's line's, of no use here.
  hello_.terminal = fields_[2].substr(0, fields_[2].find('/'));
  return Step::kDone;
}

RloginTransport::RloginTransport(const std::string& address, int port, int handshake_ms)
    : port_(port), handshake_ms_(handshake_ms) {
  listener_ = ListenTcp(address, port_);
}

RloginTransport::~RloginTransport() {
  Stop();
}

void RloginTransport::AddPollFds(std::vector<pollfd>& fds, bool accepting) {
  // poll ignores a negative descriptor, so slot 0 stays in place while not accepting and opening i
  // is still at 1 + i.
  fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
  for (const Opening& o : openings_) fds.push_back({o.fd, POLLIN, 0});
}

void RloginTransport::Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) {
  int64_t now = NowMs();
  std::vector<Opening> still;
  for (size_t i = 0; i < openings_.size(); ++i) {
    Opening& o = openings_[i];
    RloginHandshake::Step step = RloginHandshake::Step::kMore;
    if (1 + i < count && fds[1 + i].revents) {
      char c;
      ssize_t n;
      while (step == RloginHandshake::Step::kMore && (n = recv(o.fd, &c, 1, MSG_DONTWAIT)) == 1)
        step = o.handshake.Take(c);
      // n is 0 when the client closed; below 0, as when no byte is waiting, the opening stays
      // until its deadline.
      if (step == RloginHandshake::Step::kMore && n == 0) step = RloginHandshake::Step::kBad;
    }
    if (step == RloginHandshake::Step::kDone) {
      // The server's NUL says the handshake is through.
      ssize_t sent = send(o.fd, "", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == 1) {
        Arrival a;
        a.fd = o.fd;
        a.transport = Name();
        a.peer = o.peer;
        a.name = o.handshake.Hello().Caller();
        a.terminal_type = o.handshake.Hello().terminal;
        arrivals.push_back(std::move(a));
        continue;
      }
      step = RloginHandshake::Step::kBad;
    }
    if (step == RloginHandshake::Step::kBad || o.deadline <= now)
      close(o.fd);
    else
      still.push_back(std::move(o));
  }
  openings_ = std::move(still);
  // New connections are added last, as they have no entry in fds yet.
  while (count >= 1 && fds[0].revents && listener_ >= 0) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    if (openings_.size() >= kMaxHandshakes) {
      close(fd);
      continue;
    }
    openings_.push_back({fd, PeerAddress(fd), now + handshake_ms_, {}});
  }
}

int64_t RloginTransport::Deadline() const {
  int64_t due = INT64_MAX;
  for (const Opening& o : openings_) due = std::min(due, o.deadline);
  return due;
}

void RloginTransport::Stop() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  for (const Opening& o : openings_) close(o.fd);
  openings_.clear();
}

}  // namespace nodehost
