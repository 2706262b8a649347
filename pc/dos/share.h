// DOS sharing modes and region locks over host file locks, so that separate
// processes on one host (two nodes, a node and the board) get DOS's answers.
#pragma once
#include <cstdint>

namespace pc {

// Access (bits 0-2 of the open mode) and sharing (bits 4-6).
namespace dos_access {
constexpr uint8_t kRead = 0, kWrite = 1, kReadWrite = 2;
}
namespace dos_sharing {
constexpr uint8_t kCompatibility = 0, kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3, kDenyNone = 4;
}

// Checks the opens that other open file descriptions hold on the host file
// `fd` (opened read/write or read-only) against this one and, when DOS would
// allow it, marks `fd` as opened with that access and sharing. Returns 0, or
// kAccessDenied / kSharingViolation as DOS answers. `read_only` is the file's
// read-only attribute (a compatibility-mode read of such a file counts as
// deny-write).
uint16_t ShareOpen(int fd, uint8_t access, uint8_t sharing, bool read_only);

// True when another open file description holds the file open through ShareOpen.
bool ShareInUse(int fd);

// DOS region locks (int 21h 5Ch) on the real byte range. Locking fails with
// kLockViolation when any part is locked by another open of the file.
uint16_t LockRange(int fd, uint32_t offset, uint32_t length);
uint16_t UnlockRange(int fd, uint32_t offset, uint32_t length);
// True when no other open of the file holds a region lock over the range.
bool RangeFree(int fd, uint64_t offset, uint64_t length);

}  // namespace pc
