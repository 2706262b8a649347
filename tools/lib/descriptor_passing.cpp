/*
 * Sends and receives single messages over a Unix socket, with open descriptors attached as
 * SCM_RIGHTS control data. The one-descriptor calls wrap the list calls, turning -1 into an empty
 * list and back. Received descriptors are new ones in this process, and the caller of these
 * functions has to close them.
 */
#include "tools/lib/descriptor_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

bool SendWithDescriptors(int channel, const std::string& text, const std::vector<int>& fds) {
  // The control buffer below has room for the limit only; a longer list would overrun it.
  if (fds.size() > kMaxPassedDescriptors) return false;
  msghdr msg{};
  iovec iov{const_cast<char*>(text.data()), text.size()};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  if (!fds.empty()) {
    msg.msg_control = control;
    // The buffer length counts the padding after the data (CMSG_SPACE), the header's own length
    // does not (CMSG_LEN).
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a vanished peer gives an error here instead of a SIGPIPE that would end
    // the process.
    n = sendmsg(channel, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == ssize_t(text.size());
}

bool ReceiveWithDescriptors(int channel, std::string& text, std::vector<int>& fds) {
  fds.clear();
  char buf[4096];
  msghdr msg{};
  iovec iov{buf, sizeof buf};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(channel, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      // The length includes the header; without it, 8 bytes of data are two 4-byte descriptors.
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        fds.push_back(fd);
      }
    }
  // No bytes is taken as the end of the channel, so a message needs some text for its descriptors
  // to be delivered.
  if (n == 0) {
    for (int fd : fds) close(fd);
    fds.clear();
    return false;
  }
  text.assign(buf, size_t(n));
  return true;
}

bool SendWithDescriptor(int channel, const std::string& text, int fd) {
  return SendWithDescriptors(channel, text, fd >= 0 ? std::vector<int>{fd} : std::vector<int>{});
}

bool ReceiveWithDescriptor(int channel, std::string& text, int& fd) {
  std::vector<int> fds;
  bool got = ReceiveWithDescriptors(channel, text, fds);
  fd = fds.empty() ? -1 : fds[0];
  for (size_t i = 1; i < fds.size(); ++i) close(fds[i]);
  return got;
}

}  // namespace tools
