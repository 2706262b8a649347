#include "pc/serial/line_fd.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/serial/line_tty.h"

namespace pc {
namespace {

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Sets O_NONBLOCK on a descriptor that is not a socket (sockets use
// per-call flags instead, so the board's file description stays as it was);
// returns the flags to restore, or -1.
int MakeNonBlocking(int fd, bool socket) {
  if (socket) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void MakeRaw(int fd, termios& saved, bool& was_saved) {
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return;
  saved = t;
  was_saved = true;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

// A pty of our own; the caller is whoever opens its other end. Carrier is up
// while the other end is open.
class PtyLine : public FdLine {
 public:
  PtyLine(const LineOptions& options, int master) : FdLine(options, master, master, true) {
    const char* name = ptsname(master);
    name_ = name ? name : "";
    Disconnect();  // nobody has the other end yet
  }
  std::string HostName() const override { return name_; }

 protected:
  void HostHangUp(bool dtr_drop) override {
    // Dropping DTR hangs the other end up for good (it reads end-of-file);
    // when the other end closed, a new one may open the pty again.
    if (dtr_drop) CloseFds();
  }
  int64_t HostDeadline() const override {
    return Connected() || rfd_ < 0 ? kNever : HostNowNs() + kReopenPollNs;
  }
  void HostService(int64_t) override {
    if (Connected() || rfd_ < 0) return;
    pollfd p{rfd_, POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) Connect();
  }

 private:
  static constexpr int64_t kReopenPollNs = 50'000'000;
  std::string name_;
};

// A peer that never answers must not hold the door at start for minutes.
constexpr int kConnectTimeoutMs = 10'000;

bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeout_ms, int& error) {
  if (connect(fd, addr, len) == 0) return true;
  if (errno != EINPROGRESS) {
    error = errno;
    return false;
  }
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, timeout_ms) <= 0) {
    error = ETIMEDOUT;
    return false;
  }
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len);
  error = so_error;
  return so_error == 0;
}

std::unique_ptr<SerialLine> OpenTcp(const std::string& where, const LineOptions& options,
                                    std::string& error) {
  size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    error = "tcp needs HOST:PORT";
    return nullptr;
  }
  std::string host = where.substr(0, colon);
  std::string port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = "tcp " + where + ": " + gai_strerror(rc);
    return nullptr;
  }
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (!ConnectWithin(fd, a->ai_addr, a->ai_addrlen, kConnectTimeoutMs, last_errno)) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "tcp " + where + ": " + std::strerror(last_errno);
    return nullptr;
  }
  return std::make_unique<FdLine>(options, fd, fd, true);
}

std::unique_ptr<SerialLine> OpenPty(const LineOptions& options, int com, std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::string("pty: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return nullptr;
  }
  // The line is 8-bit clean: no echo, no line editing, no translation.
  termios t;
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  // Opening and closing the other end once puts the pty in its hung-up
  // state, which poll reports until a caller opens it.
  const char* slave_name = ptsname(master);
  int slave = slave_name ? open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave >= 0) close(slave);
  auto line = std::make_unique<PtyLine>(options, master);
  std::fprintf(stderr, "COM%d: %s\n", com, line->HostName().c_str());
  return line;
}

}  // namespace

FdLine::FdLine(const LineOptions& options, int read_fd, int write_fd, bool owned)
    : SerialLine(options), rfd_(read_fd), wfd_(write_fd), owned_(owned) {
  if (fcntl(rfd_, F_GETFD) < 0 || fcntl(wfd_, F_GETFD) < 0) {
    rfd_ = wfd_ = -1;
    return;
  }
  rsock_ = IsSocket(rfd_);
  wsock_ = IsSocket(wfd_);
  rflags_ = MakeNonBlocking(rfd_, rsock_);
  if (wfd_ != rfd_) wflags_ = MakeNonBlocking(wfd_, wsock_);
  MakeRaw(rfd_, rtty_.settings, rtty_.saved);
  if (wfd_ != rfd_) MakeRaw(wfd_, wtty_.settings, wtty_.saved);
  Connect();
}

FdLine::~FdLine() {
  if (owned_) {
    CloseFds();
    return;
  }
  // The board's descriptors stay open as they were handed over.
  if (rfd_ >= 0 && rflags_ >= 0) fcntl(rfd_, F_SETFL, rflags_);
  if (wfd_ >= 0 && wfd_ != rfd_ && wflags_ >= 0) fcntl(wfd_, F_SETFL, wflags_);
  if (rfd_ >= 0 && rtty_.saved) tcsetattr(rfd_, TCSANOW, &rtty_.settings);
  if (wfd_ >= 0 && wfd_ != rfd_ && wtty_.saved) tcsetattr(wfd_, TCSANOW, &wtty_.settings);
}

ssize_t FdLine::HostWrite(const uint8_t* data, size_t size) {
  if (wfd_ < 0) {
    errno = EPIPE;
    return -1;
  }
  if (wsock_) return send(wfd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(wfd_, data, size);
}

ssize_t FdLine::HostRead(uint8_t* data, size_t size) {
  if (rfd_ < 0) return 0;
  if (rsock_) return recv(rfd_, data, size, MSG_DONTWAIT);
  return read(rfd_, data, size);
}

void FdLine::HostHangUp(bool) {
  CloseFds();
}

void FdLine::CloseFds() {
  int fds[2] = {rfd_, wfd_ == rfd_ ? -1 : wfd_};
  int flags[2] = {rflags_, wflags_};
  SavedTty* ttys[2] = {&rtty_, &wtty_};
  for (int i = 0; i < 2; ++i) {
    int fd = fds[i];
    if (fd < 0) continue;
    if (IsSocket(fd)) shutdown(fd, SHUT_RDWR);
    if (flags[i] >= 0) fcntl(fd, F_SETFL, flags[i]);
    if (ttys[i]->saved) tcsetattr(fd, TCSANOW, &ttys[i]->settings);
    if (fd <= 2) {
      // Standard descriptors stay valid for the rest of the program.
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, fd);
        close(null);
      }
    } else {
      close(fd);
    }
  }
  rfd_ = wfd_ = -1;
}

std::unique_ptr<SerialLine> OpenFdLine(const std::string& wire, const LineOptions& options, int com,
                                       std::string& error) {
  if (wire.starts_with("fd:")) {
    char* end = nullptr;
    long fd = std::strtol(wire.c_str() + 3, &end, 10);
    if (*end != 0 || fd < 0 || fd > 65535 || wire.size() == 3) {
      error = "bad descriptor in " + wire;
      return nullptr;
    }
    if (fcntl(int(fd), F_GETFD) < 0) {
      error = wire + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::make_unique<FdLine>(options, int(fd), int(fd), false);
  }
  if (wire == "stdio") return std::make_unique<FdLine>(options, 0, 1, false);
  if (wire.starts_with("tcp:")) return OpenTcp(wire.substr(4), options, error);
  if (wire == "pty") return OpenPty(options, com, error);
  if (wire.starts_with("tty:")) return OpenTtyLine(wire.substr(4), options, error);
  error = "unknown wire " + wire;
  return nullptr;
}

}  // namespace pc
