#include "tools/lib/board_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool ReadBoardFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                   std::string& error) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO nobody writes returns at once instead of
  // waiting for a writer; the type check below then refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is " + KindOf(st.st_mode) + ", not a regular file";
    close(fd);
    return false;
  }
  if (size_t(st.st_size) > limit) {
    error = path + " is larger than " + std::to_string(limit) + " bytes";
    close(fd);
    return false;
  }
  // The file may grow while it is read: never more than the limit.
  bytes.resize(limit + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got > limit) {
    error = path + " is larger than " + std::to_string(limit) + " bytes";
    bytes.clear();
    return false;
  }
  bytes.resize(got);
  return true;
}

}  // namespace tools
