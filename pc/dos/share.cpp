#include "pc/dos/share.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "pc/dos/dos.h"

namespace pc {
namespace {

// Each DOS open is one host open file description, and what it holds is
// written as open-file-description locks on reserved bytes far beyond any
// DOS file offset (DOS offsets are 32-bit):
//
//   kHasRead, kHasWrite    the open's access
//   kDeniesRead, kDeniesWrite  what its sharing mode denies others
//   kCompat                 opened in compatibility mode
//   kSharing                opened with one of the four sharing modes
//
// Markers are shared (read) locks, so any number of opens may hold the same
// one; a would-be exclusive lock probed with F_OFD_GETLK tells whether any
// other description holds a marker. Locks of the same description never
// conflict with its own probe, and the kernel drops them when the last
// descriptor of the description closes, also when a process dies. The probe
// and the marking run under an exclusive flock() on the file, so that two
// processes opening at once cannot both pass the check. DOS region locks are
// exclusive OFD locks on the real bytes, below the reserved area.
constexpr off_t kMarkerBase = off_t(0x7FFFFFFF00000000LL);
enum Marker : off_t {
  kHasRead = 0,
  kHasWrite,
  kDeniesRead,
  kDeniesWrite,
  kCompat,
  kSharing,
  kMarkerCount
};

bool HeldByOthers(int fd, off_t start, off_t length, short type = F_WRLCK) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool MarkerHeld(int fd, Marker m) {
  return HeldByOthers(fd, kMarkerBase + m, 1);
}

bool SetLock(int fd, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The exclusive guard around check and mark. flock() needs no write access
// and is independent of the byte locks. Opens hold it for microseconds; a
// host program that keeps a flock() on the file makes the open fail as a
// sharing violation after a while instead of hanging the node.
class Guard {
 public:
  explicit Guard(int fd) : fd_(fd) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      usleep(500);
    }
  }
  ~Guard() {
    if (held_) flock(fd_, LOCK_UN);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace

uint16_t ShareOpen(int fd, uint8_t access, uint8_t sharing, bool read_only) {
  bool wants_read = access != dos_access::kWrite;
  bool wants_write = access != dos_access::kRead;
  // DOS treats a compatibility-mode read of a read-only file as deny-write;
  // when that is refused, the answer is still the compatibility open's.
  bool converted =
      sharing == dos_sharing::kCompatibility && read_only && access == dos_access::kRead;
  if (converted) sharing = dos_sharing::kDenyWrite;
  bool compat = sharing == dos_sharing::kCompatibility;
  bool denies_read = sharing == dos_sharing::kDenyAll || sharing == dos_sharing::kDenyRead;
  bool denies_write = sharing == dos_sharing::kDenyAll || sharing == dos_sharing::kDenyWrite;

  Guard guard(fd);
  if (!guard.Held()) return dos_error::kSharingViolation;
  // Usually nobody else has the file open: one probe of all the markers says so.
  bool others = ShareInUse(fd);
  if (others && compat) {
    // A compatibility open meets an open in a sharing mode: DOS raises a
    // critical error, failed as a sharing violation.
    if (MarkerHeld(fd, kSharing)) return dos_error::kSharingViolation;
  } else if (others) {
    uint16_t refusal = converted ? dos_error::kSharingViolation : dos_error::kAccessDenied;
    if (MarkerHeld(fd, kCompat)) return refusal;
    if ((wants_read && MarkerHeld(fd, kDeniesRead)) ||
        (wants_write && MarkerHeld(fd, kDeniesWrite)) ||
        (denies_read && MarkerHeld(fd, kHasRead)) || (denies_write && MarkerHeld(fd, kHasWrite)))
      return refusal;
  }
  bool ok = true;
  if (wants_read) ok = ok && SetLock(fd, F_RDLCK, kMarkerBase + kHasRead, 1);
  if (wants_write) ok = ok && SetLock(fd, F_RDLCK, kMarkerBase + kHasWrite, 1);
  if (denies_read) ok = ok && SetLock(fd, F_RDLCK, kMarkerBase + kDeniesRead, 1);
  if (denies_write) ok = ok && SetLock(fd, F_RDLCK, kMarkerBase + kDeniesWrite, 1);
  ok = ok && SetLock(fd, F_RDLCK, kMarkerBase + (compat ? kCompat : kSharing), 1);
  if (!ok) {
    SetLock(fd, F_UNLCK, kMarkerBase, kMarkerCount);
    return dos_error::kSharingViolation;
  }
  return 0;
}

bool ShareInUse(int fd) {
  return HeldByOthers(fd, kMarkerBase, kMarkerCount);
}

uint16_t LockRange(int fd, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  Guard guard(fd);
  if (!guard.Held() || !RangeFree(fd, offset, length)) return dos_error::kLockViolation;
  short type = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  if (!SetLock(fd, type, off_t(offset), off_t(length))) return dos_error::kLockViolation;
  return 0;
}

uint16_t UnlockRange(int fd, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  if (!SetLock(fd, F_UNLCK, off_t(offset), off_t(length))) return dos_error::kLockViolation;
  return 0;
}

bool RangeFree(int fd, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  return !HeldByOthers(fd, off_t(offset), off_t(length));
}

}  // namespace pc
