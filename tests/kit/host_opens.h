// Counts the opens of one host file through inotify, so a test can see how
// often the kit tried to open it. Each DOS open attempt opens the host file;
// one that meets a sharing conflict closes it again. Open and close events
// alternate, so the kernel never merges two opens into one event.
#pragma once
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kit::test {

class HostOpens {
 public:
  explicit HostOpens(const std::string& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) wd_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~HostOpens() {
    if (fd_ >= 0) close(fd_);
  }
  HostOpens(const HostOpens&) = delete;
  HostOpens& operator=(const HostOpens&) = delete;

  bool Watching() const { return fd_ >= 0 && wd_ >= 0; }

  // Opens seen since the last call.
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & IN_OPEN) ++opens;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return opens;
  }

 private:
  int fd_ = -1;
  int wd_ = -1;
};

}  // namespace kit::test
