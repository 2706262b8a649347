/*
 * Carries one text message, and optionally one open descriptor, across a Unix socket. The sender
 * puts the descriptor in an SCM_RIGHTS control message and the kernel gives the receiver a
 * descriptor of its own for the same open file, so each side closes its own.
 */
#include "tools/lib/descriptor_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

bool SendWithDescriptor(int channel, const std::string& text, int fd) {
  msghdr msg{};
  iovec iov{const_cast<char*>(text.data()), text.size()};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a vanished peer into a false return instead of a SIGPIPE.
    n = sendmsg(channel, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == ssize_t(text.size());
}

bool ReceiveWithDescriptor(int channel, std::string& text, int& fd) {
  fd = -1;
  char buf[4096];
  msghdr msg{};
  iovec iov{buf, sizeof buf};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // Without MSG_CMSG_CLOEXEC the received descriptor stays open across exec, as the console's
    // door needs it to.
    n = recvmsg(channel, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  text.assign(buf, size_t(n));
  return true;
}

}  // namespace tools
