/*
 * Maps DOS file handles to host descriptors in two steps: a byte in the process's PSP table gives
 * an index, and the index selects an entry of one system file table. Calls on a handle go through
 * Entry, which yields the entry or null. Opens and creates resolve the DOS name, check permissions
 * and sharing, then pass the descriptor to AddFile, which binds the first free handle. Entries are
 * reference counted, so duplicated and inherited handles share one file position and the last
 * close closes the descriptor. ResetDosHandles must run first, as it makes the device entries that
 * the standard handles refer to.
 */
#include "pc/dos/handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "pc/dos/names.h"
#include "pc/dos/share.h"

namespace pc {
namespace {

// kFree marks a slot that NewEntry may reuse. kNull serves AUX, PRN and NUL alike: reads give no
// bytes and writes are accepted and dropped.
enum class Kind { kFree, kCon, kNull, kFile };

// An entry of the system file table: one DOS open, shared by duplicated and
// inherited handles.
struct OpenFile {
  Kind kind = Kind::kFree;
  // The number of handle slots, over all PSPs, that hold this entry's index. Code that stores an
  // index in a table must raise it, and Release lowers it.
  int refs = 0;
  // Owned by the entry and closed by Release or CloseDosFiles; -1 for a device.
  int fd = -1;
  // The access the program asked for. The host descriptor may allow more, so DosRead and DosWrite
  // have to check this field themselves.
  uint8_t access = dos_access::kReadWrite;
  int drive = 0;
  // Set by DosWrite, even for a write of no bytes; DosDeviceInfo reports it as a cleared bit 6.
  bool written = false;
  bool no_inherit = false;  // bit 7 of the open mode: children do not get it
  // Offset and length of each region, kept as given because an unlock must match both exactly.
  std::vector<std::pair<uint32_t, uint32_t>> locks;  // this open's DOS region locks
};

// Allocated once and not destroyed at exit. A pointer or reference to an entry is good only until
// NewEntry makes the vector grow.
std::vector<OpenFile>& Files() {
  static auto* files = new std::vector<OpenFile>();
  return *files;
}

// These indices are fixed by ResetDosHandles. NUL has no entry of its own and uses that of PRN.
constexpr uint8_t kConEntry = 0, kAuxEntry = 1, kPrnEntry = 2;

// The table's size and its far pointer are read from the PSP (32h and 34h) on each use, so the
// code follows whatever the PSP in memory says at that moment.
uint16_t HandleCountOf(uint16_t psp) {
  return Mem().Word(psp, 0x32);
}
uint8_t* TableOf(uint16_t psp) {
  return Mem().At(Mem().Far(psp, 0x34));
}

// Null for a handle past the table, a closed slot, an index past the system table or a free entry.
// The index comes from emulated memory and can be any byte, so it is checked before it is used.
OpenFile* Entry(uint16_t psp, uint16_t handle) {
  if (handle >= HandleCountOf(psp)) return nullptr;
  uint8_t index = TableOf(psp)[handle];
  if (index == kNoFile || index >= Files().size()) return nullptr;
  OpenFile* f = &Files()[index];
  return f->kind == Kind::kFree ? nullptr : f;
}
OpenFile* Entry(uint16_t handle) {
  return Entry(CurrentPsp(), handle);
}

// Failures without a DOS code of their own, such as a missing permission or a read-only file
// system, become access denied.
uint16_t ErrorOfErrno(int e) {
  switch (e) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EEXIST:
      return dos_error::kFileExists;
    case EXDEV:
      return dos_error::kNotSameDevice;
    default:
      return dos_error::kAccessDenied;
  }
}

// A new system file table entry (index < FFh), or -1.
int NewEntry() {
  // The slot returned is not reserved: it stays kFree until the caller sets its kind, so a second
  // call before that would return the same index.
  std::vector<OpenFile>& files = Files();
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].kind == Kind::kFree) return int(i);
  // An index must fit one byte and differ from kNoFile, which marks a closed handle.
  if (files.size() >= kNoFile) return -1;
  files.emplace_back();
  return int(files.size() - 1);
}

// Binds a free handle of the current process to entry `index`.
uint16_t BindHandle(int index, uint16_t& handle) {
  uint16_t psp = CurrentPsp();
  uint8_t* table = TableOf(psp);
  for (uint16_t h = 0; h < HandleCountOf(psp); ++h) {
    if (table[h] == kNoFile) {
      table[h] = uint8_t(index);
      Files()[size_t(index)].refs++;
      handle = h;
      return 0;
    }
  }
  return dos_error::kTooManyOpenFiles;
}

// Drops one reference and frees the entry with the last one. The handle slot is left as it is, so
// the caller must set it to kNoFile or to another index. Passing kNoFile is harmless, since the
// system table never grows past that index.
void Release(uint8_t index) {
  if (index >= Files().size()) return;
  OpenFile& f = Files()[index];
  if (f.kind == Kind::kFree || --f.refs > 0) return;
  if (f.fd >= 0) close(f.fd);
  f = OpenFile();
}

// Wraps an open host descriptor as a new DOS open of the current process.
uint16_t AddFile(int fd, uint8_t access, int drive, uint16_t& handle) {
  int index = NewEntry();
  if (index < 0) {
    close(fd);
    return dos_error::kTooManyOpenFiles;
  }
  OpenFile& f = Files()[size_t(index)];
  f = OpenFile();
  f.kind = Kind::kFile;
  f.fd = fd;
  f.access = access;
  f.drive = drive;
  if (uint16_t e = BindHandle(index, handle)) {
    close(fd);
    // With no handle bound the entry has no references, and nothing would ever release it, so it
    // is freed by hand.
    Files()[size_t(index)] = OpenFile();
    return e;
  }
  return 0;
}

// The mode bits are tested first because access() grants writing to the superuser even on a file
// without any write permission.
bool IsReadOnly(const std::string& host, const struct stat& st) {
  return (st.st_mode & 0222) == 0 || access(host.c_str(), W_OK) != 0;
}

// The device a DOS name stands for, whatever its directory and extension.
int DeviceEntryOf(const std::string& name) {
  size_t slash = name.find_last_of("\\/:");
  std::string base = DosUpper(name.substr(slash == std::string::npos ? 0 : slash + 1));
  base = base.substr(0, base.find('.'));
  if (base == "CON") return kConEntry;
  if (base == "AUX") return kAuxEntry;
  if (base == "PRN" || base == "NUL") return kPrnEntry;
  return -1;
}

// The console's cooked line input through the BIOS keyboard.
uint16_t ReadConsole(uint8_t* out, uint16_t count) {
  // With int 16h pointing elsewhere than the ROM handler the read returns no bytes, which a
  // program sees as end of file.
  if (!IsRomHandler(GetVector(0x16))) return 0;
  uint16_t n = 0;
  while (n < count) {
    Registers r;
    r.SetAH(0x00);
    Intr(0x16, r);
    uint8_t c = r.AL();
    if (c == '\r') {
      out[n++] = '\r';
      // The line feed is stored only if it fits: with a count of 3, typing "ab" and Enter returns
      // "ab" and the carriage return. The line feed is not kept for the next read.
      if (n < count) out[n++] = '\n';
      DosConsoleChar('\r');
      DosConsoleChar('\n');
      break;
    }
    // Backspace removes the last byte and wipes it from the screen with back, space, back. At the
    // start of the line it does nothing, so text already on the screen stays.
    if (c == 8) {
      if (n > 0) {
        --n;
        DosConsoleChar(8);
        DosConsoleChar(' ');
        DosConsoleChar(8);
      }
      continue;
    }
    out[n++] = c;
    DosConsoleChar(c);
  }
  return n;
}

// Opens the host file of a mapped name: -1 with errno, or -2 when it is not
// a regular file. A FIFO or a device would block the open or the first read
// for ever, or never end; the open itself does not block (O_NONBLOCK, which
// changes nothing for a regular file), and the entry is looked at once open,
// in case it was replaced since it was mapped.
int OpenRegularFile(const DosName& n, int flags, mode_t mode = 0666) {
  int fd = OpenMappedName(n, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // A separate value, because errno says nothing useful when the open worked but the file is of
    // the wrong type.
    return -2;
  }
  return fd;
}

uint16_t OpenExisting(const DosName& n, uint8_t access, uint8_t sharing, uint16_t& handle) {
  struct stat st;
  if (!StatMappedName(n, st)) return ErrorOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return dos_error::kAccessDenied;  // only regular files are DOS files
  bool read_only = IsReadOnly(n.host, st);
  if (access != dos_access::kRead && read_only) return dos_error::kAccessDenied;
  // Read/write on the host whenever allowed: region locks need it.
  int fd = OpenRegularFile(n, read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return fd == -1 ? ErrorOfErrno(errno) : dos_error::kAccessDenied;
  // Sharing is settled on the open descriptor before any handle exists, so a refusal has only the
  // descriptor to undo.
  if (uint16_t e = ShareOpen(fd, access, sharing, read_only)) {
    close(fd);
    return e;
  }
  return AddFile(fd, access, n.drive, handle);
}

// Common path of the three create calls. An existing file is emptied unless `only_new` is set, and
// `host_mode` matters only when the file is made here.
uint16_t CreateFile(const std::string& name, uint16_t attributes, bool only_new, uint16_t& handle,
                    mode_t host_mode = 0666) {
  if (attributes & (dos_attr::kDirectory | dos_attr::kVolume)) return dos_error::kAccessDenied;
  int device = DeviceEntryOf(name);
  // A device name counts as existing: a plain create opens the device, a create-new fails.
  if (device >= 0) return only_new ? dos_error::kFileExists : BindHandle(device, handle);
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (n.parts.empty()) return dos_error::kAccessDenied;
  int fd = -1;
  if (n.last_exists) {
    if (only_new) return dos_error::kFileExists;
    struct stat st;
    if (stat(n.host.c_str(), &st) != 0) return ErrorOfErrno(errno);
    if (!S_ISREG(st.st_mode) || IsReadOnly(n.host, st)) return dos_error::kAccessDenied;
    // Opened without O_TRUNC on purpose: the contents must survive until ShareOpen has agreed, or
    // a refused create would already have emptied a file in use.
    fd = OpenRegularFile(n, O_RDWR);
  } else {
    // O_EXCL makes the open fail if the name has appeared since it was resolved, instead of
    // emptying a file that was never checked.
    fd = OpenRegularFile(n, O_RDWR | O_CREAT | O_EXCL, host_mode);
  }
  if (fd < 0) return fd == -1 ? ErrorOfErrno(errno) : dos_error::kAccessDenied;
  if (uint16_t e = ShareOpen(fd, dos_access::kReadWrite, dos_sharing::kCompatibility, false)) {
    close(fd);
    return e;
  }
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return dos_error::kAccessDenied;
  }
  // The new file keeps its read-only attribute; this handle may still write.
  if (attributes & dos_attr::kReadOnly) {
    // Removes the write permission of everyone, so 0644 becomes 0444, which IsReadOnly reports
    // later. It comes after the open because permissions are checked only when a file is opened.
    struct stat st;
    if (fstat(fd, &st) == 0) fchmod(fd, st.st_mode & ~mode_t(0222));
  }
  return AddFile(fd, dos_access::kReadWrite, n.drive, handle);
}

// A host descriptor for probing the sharing state of an existing file.
int ProbeFd(const std::string& host) {
  return open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Also false when the file cannot be opened for the probe.
bool OpenedSomewhere(const std::string& host) {
  int fd = ProbeFd(host);
  if (fd < 0) return false;
  bool used = ShareInUse(fd);
  close(fd);
  return used;
}

// Makes the names tried by DosCreateUnique differ within one second of one process.
uint32_t g_unique_counter = 0;

}  // namespace

// Leaves the PSP tables alone: their slots keep stale indices until they are set up again.
void CloseDosFiles() {
  for (OpenFile& f : Files())
    if (f.fd >= 0) close(f.fd);
  Files().clear();
}

void ResetDosHandles() {
  CloseDosFiles();
  // The three entries must exist and have their kinds before InitPspHandles, which counts
  // references on them.
  Files().assign(3, OpenFile());
  Files()[kConEntry].kind = Kind::kCon;
  Files()[kAuxEntry].kind = Kind::kNull;
  Files()[kPrnEntry].kind = Kind::kNull;
  InitPspHandles(PspSeg());
}

// Puts the table inside the PSP at 18h and opens handles 0 to 4: three on the console, then AUX
// and PRN. Handles the PSP held before are overwritten, not released.
void InitPspHandles(uint16_t psp) {
  Memory& m = Mem();
  m.SetWord(psp, 0x32, kHandleCount);
  m.SetFar(psp, 0x34, FarPtr(psp, 0x18));
  uint8_t* table = TableOf(psp);
  std::memset(table, kNoFile, kHandleCount);
  const uint8_t standard[5] = {kConEntry, kConEntry, kConEntry, kAuxEntry, kPrnEntry};
  for (int h = 0; h < 5; ++h) {
    table[h] = standard[h];
    Files()[standard[h]].refs++;
  }
}

// The child gets the same handle numbers on the same entries, so both processes move one file
// position. A slot that is closed, stale or marked no_inherit stays closed in the child, and
// parent handles from kHandleCount up are not passed on.
void InheritHandles(uint16_t parent_psp, uint16_t child_psp) {
  Memory& m = Mem();
  m.SetWord(child_psp, 0x32, kHandleCount);
  m.SetFar(child_psp, 0x34, FarPtr(child_psp, 0x18));
  uint8_t* child = TableOf(child_psp);
  std::memset(child, kNoFile, kHandleCount);
  uint8_t* parent = TableOf(parent_psp);
  for (uint16_t h = 0; h < std::min(kHandleCount, HandleCountOf(parent_psp)); ++h) {
    uint8_t index = parent[h];
    if (index == kNoFile || index >= Files().size() || Files()[index].kind == Kind::kFree ||
        Files()[index].no_inherit)
      continue;
    child[h] = index;
    Files()[index].refs++;
  }
}

// Slots already closed need no test, as Release ignores kNoFile.
void CloseAllHandles(uint16_t psp) {
  uint8_t* table = TableOf(psp);
  for (uint16_t h = 0; h < HandleCountOf(psp); ++h) {
    Release(table[h]);
    table[h] = kNoFile;
  }
}

uint16_t DosOpen(const std::string& name, uint8_t mode, uint16_t& handle) {
  // Bits 0-2 are the access, bits 4-6 the sharing mode and bit 7 keeps the handle from children:
  // A2h gives access 2, sharing 2 and no inheritance.
  uint8_t access = mode & 0x07;
  uint8_t sharing = (mode >> 4) & 0x07;
  if (access > dos_access::kReadWrite || sharing > dos_sharing::kDenyNone)
    return dos_error::kInvalidAccess;
  int device = DeviceEntryOf(name);
  // The inheritance bit is not applied to a device, whose entry is shared by all handles on it.
  if (device >= 0) return BindHandle(device, handle);
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (!n.last_exists) return dos_error::kFileNotFound;
  uint16_t e = OpenExisting(n, access, sharing, handle);
  // Entry cannot be null here, since OpenExisting has just bound the handle.
  if (!e) Entry(handle)->no_inherit = (mode & 0x80) != 0;
  return e;
}

uint16_t DosCreate(const std::string& name, uint16_t attributes, uint16_t& handle) {
  return CreateFile(name, attributes, false, handle);
}

uint16_t DosCreateNew(const std::string& name, uint16_t attributes, uint16_t& handle) {
  return CreateFile(name, attributes, true, handle);
}

// `path` comes in as a directory and becomes the full name of the new file, but only on success.
uint16_t DosCreateUnique(std::string& path, uint16_t attributes, uint16_t& handle) {
  std::string dir = path;
  // "C:\TMP" gets a backslash, while "C:" stays as it is and so means the current directory of
  // that drive.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':')
    dir.push_back('\\');
  DosName n;
  // Resolving "." in the directory shows whether it exists before any name is tried; an empty path
  // means the current directory.
  std::string probe = dir.empty() ? std::string(".") : dir + ".";
  if (uint16_t e = ResolveDosName(probe, n)) return e;
  struct stat st;
  if (stat(n.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos_error::kPathNotFound;
  for (int attempt = 0; attempt < 4096; ++attempt) {
    // The arithmetic wraps at 32 bits. The counter's multiplier is odd, so successive attempts
    // within one second give different values, and eight hex digits just fill a DOS base name.
    uint32_t seed = uint32_t(time(nullptr)) * 2654435761u + uint32_t(getpid()) * 40503u +
                    ++g_unique_counter * 2246822519u;
    char name[9];
    std::snprintf(name, sizeof name, "%08X", seed);
    // A temporary file is its owner's alone on the host (it may hold a
    // caller's data, as the swap file does).
    uint16_t e = CreateFile(dir + name, attributes, true, handle, 0600);
    // Only a name already taken is worth another attempt; any other error would come back each
    // time.
    if (e == dos_error::kFileExists) continue;
    if (e == 0) path = dir + name;
    return e;
  }
  return dos_error::kAccessDenied;
}

uint16_t DosClose(uint16_t handle) {
  uint16_t psp = CurrentPsp();
  if (!Entry(psp, handle)) return dos_error::kInvalidHandle;
  uint8_t* table = TableOf(psp);
  Release(table[handle]);
  table[handle] = kNoFile;
  return 0;
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (f->kind == Kind::kNull) return 0;
  if (f->kind == Kind::kCon) {
    done = ReadConsole(static_cast<uint8_t*>(buffer), count);
    return 0;
  }
  if (f->access == dos_access::kWrite) return dos_error::kAccessDenied;
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  // The whole requested range must be free of conflicting locks, even if the file ends before it
  // does.
  if (pos >= 0 && !RangeFree(f->fd, uint64_t(pos), count)) return dos_error::kLockViolation;
  size_t total = 0;
  while (total < count) {
    ssize_t n = read(f->fd, static_cast<uint8_t*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      done = uint16_t(total);
      // Bytes read before the failure are reported as a success; the error is returned only when
      // there are none.
      return total ? 0 : uint16_t(0x1E);  // read fault
    }
    // End of file is no error: `done` is then short, or 0.
    if (n == 0) break;
    total += size_t(n);
  }
  done = uint16_t(total);
  return 0;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (f->kind == Kind::kNull) {
    done = count;
    return 0;
  }
  if (f->kind == Kind::kCon) {
    auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint16_t i = 0; i < count; ++i) DosConsoleChar(bytes[i]);
    done = count;
    return 0;
  }
  if (f->access == dos_access::kRead) return dos_error::kAccessDenied;
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return uint16_t(0x1D);  // write fault
  // A write of no bytes still changes the file at this position, so at least one byte is checked.
  if (!RangeFree(f->fd, uint64_t(pos), count ? count : 1)) return dos_error::kLockViolation;
  f->written = true;
  // In DOS a write of no bytes sets the file's size to the current position, cutting or extending
  // it.
  if (count == 0) return ftruncate(f->fd, pos) == 0 ? 0 : dos_error::kAccessDenied;
  size_t total = 0;
  while (total < count) {
    ssize_t n = write(f->fd, static_cast<const uint8_t*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSPC && errno != EFBIG && total == 0) return uint16_t(0x1D);
    if (n <= 0) break;  // a full disk: DOS reports the shorter count
    total += size_t(n);
  }
  done = uint16_t(total);
  return 0;
}

uint16_t DosSeek(uint16_t handle, uint8_t whence, int32_t offset, uint32_t& position) {
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (whence > 2) return dos_error::kInvalidFunction;
  if (f->kind != Kind::kFile) {
    position = 0;
    return 0;
  }
  int64_t base = 0;
  if (whence == 1) base = lseek(f->fd, 0, SEEK_CUR);
  if (whence == 2) base = lseek(f->fd, 0, SEEK_END);
  if (base < 0) return dos_error::kInvalidHandle;
  // DOS keeps a 32-bit position; a seek before the start wraps around.
  position = uint32_t(base + offset);
  if (lseek(f->fd, off_t(position), SEEK_SET) < 0) return dos_error::kInvalidHandle;
  return 0;
}

// The copy shares everything in the entry: position, access, locks and the written flag.
uint16_t DosDup(uint16_t handle, uint16_t& copy) {
  uint16_t psp = CurrentPsp();
  if (!Entry(psp, handle)) return dos_error::kInvalidHandle;
  return BindHandle(TableOf(psp)[handle], copy);
}

uint16_t DosForceDup(uint16_t handle, uint16_t target) {
  uint16_t psp = CurrentPsp();
  if (!Entry(psp, handle) || target >= HandleCountOf(psp)) return dos_error::kInvalidHandle;
  uint8_t* table = TableOf(psp);
  // Must come before the release: closing the target would otherwise close the very file that is
  // to be copied.
  if (handle == target) return 0;
  if (table[target] != kNoFile) Release(table[target]);
  table[target] = table[handle];
  Files()[table[handle]].refs++;
  return 0;
}

uint16_t DosDeviceInfo(uint16_t handle, uint16_t& info) {
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  switch (f->kind) {
    case Kind::kCon:
      info = 0x80D3;  // device, console input and output, special
      break;
    case Kind::kNull:
      info = 0x8084;  // device, null
      break;
    default:
      // The low six bits are the drive and bit 6 means not yet written: drive 2 gives 42h, and 02h
      // after a write.
      info = uint16_t((f->drive & 0x3F) | (f->written ? 0 : 0x40));
      break;
  }
  return 0;
}

uint16_t DosInputReady(uint16_t handle, bool& ready) {
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  ready = false;
  if (f->kind == Kind::kCon) {
    Registers r;
    r.SetAH(0x01);
    Intr(0x16, r);
    // Int 16h function 01h sets the zero flag when no key waits and leaves a waiting key in place.
    // The vector test matches ReadConsole, which returns nothing without the ROM handler.
    ready = !r.Zero() && IsRomHandler(GetVector(0x16));
  } else if (f->kind == Kind::kFile) {
    struct stat st;
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    // A file is ready until its position reaches the end; a null device never is.
    ready = fstat(f->fd, &st) == 0 && pos < st.st_size;
  }
  return 0;
}

// Packs local time. 15 March 1995, 13:45:30 gives the time 6DAFh (13, 45, 30/2) and the date 1E6Fh
// (15 years after 1980, 3, 15).
void DosDateTime(int64_t unix_seconds, uint16_t& time_word, uint16_t& date_word) {
  time_t t = time_t(unix_seconds);
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    time_word = 0;
    date_word = (1 << 5) | 1;
    return;
  }
  // The year has seven bits, so 1980 + 127 is the last one; month, day and time are kept.
  if (year > 2107) year = 2107;
  time_word = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date_word = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The inverse of DosDateTime, to two seconds. Fields out of range are normalised by mktime, so a
// date word of 0 (month 0, day 0 of 1980) becomes 30 November 1979.
int64_t UnixTimeOf(uint16_t time_word, uint16_t date_word) {
  struct tm tm = {};
  tm.tm_year = (date_word >> 9) + 80;
  tm.tm_mon = ((date_word >> 5) & 0x0F) - 1;
  tm.tm_mday = date_word & 0x1F;
  tm.tm_hour = time_word >> 11;
  tm.tm_min = (time_word >> 5) & 0x3F;
  tm.tm_sec = (time_word & 0x1F) * 2;
  // Lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

uint16_t DosGetFileTime(uint16_t handle, uint16_t& time_word, uint16_t& date_word) {
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  struct stat st;
  if (f->kind != Kind::kFile || fstat(f->fd, &st) != 0) {
    DosDateTime(::time(nullptr), time_word, date_word);
    return 0;
  }
  DosDateTime(st.st_mtime, time_word, date_word);
  return 0;
}

uint16_t DosSetFileTime(uint16_t handle, uint16_t time_word, uint16_t date_word) {
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (f->kind != Kind::kFile) return 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // DOS sets only the modification time here, so the access time is left as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(UnixTimeOf(time_word, date_word));
  times[1].tv_nsec = 0;
  return futimens(f->fd, times) == 0 ? 0 : dos_error::kAccessDenied;
}

uint16_t DosLockRegion(uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
  OpenFile* f = Entry(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (f->kind != Kind::kFile) return dos_error::kInvalidFunction;
  // In 64 bits, since a region may reach past 4 GB: FFFFFFF0h + 20h would wrap to 10h in 32 bits
  // and miss overlaps.
  uint64_t end = uint64_t(offset) + length;
  auto& locks = f->locks;
  if (lock) {
    // A region overlapping one of this open's own locks is refused too. Ends are exclusive, so
    // 0-99 and 100-199 can both be locked.
    for (auto [o, l] : locks)
      if (offset < uint64_t(o) + l && uint64_t(o) < end) return dos_error::kLockViolation;
    if (uint16_t e = LockRange(f->fd, offset, length)) return e;
    // Recorded only after LockRange succeeds, and erased only after UnlockRange does, so the list
    // matches what is really held.
    locks.emplace_back(offset, length);
    return 0;
  }
  // DOS unlocks only a region exactly as it was locked.
  for (size_t i = 0; i < locks.size(); ++i) {
    if (locks[i].first == offset && locks[i].second == length) {
      if (uint16_t e = UnlockRange(f->fd, offset, length)) return e;
      locks.erase(locks.begin() + long(i));
      return 0;
    }
  }
  return dos_error::kLockViolation;
}

uint16_t DosDelete(const std::string& name) {
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (!n.last_exists) return dos_error::kFileNotFound;
  struct stat st;
  // lstat looks at the entry itself rather than a link's target, because the entry is what unlink
  // removes.
  if (lstat(n.host.c_str(), &st) != 0) return ErrorOfErrno(errno);
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  if (S_ISREG(st.st_mode) && IsReadOnly(n.host, st)) return dos_error::kAccessDenied;
  if (S_ISREG(st.st_mode) && OpenedSomewhere(n.host)) return dos_error::kAccessDenied;
  return unlink(n.host.c_str()) == 0 ? 0 : ErrorOfErrno(errno);
}

uint16_t DosRename(const std::string& from, const std::string& to) {
  DosName a, b;
  if (uint16_t e = ResolveDosName(from, a)) return e;
  if (!a.last_exists) return dos_error::kFileNotFound;
  if (uint16_t e = ResolveDosName(to, b)) return e;
  if (a.drive != b.drive) return dos_error::kNotSameDevice;
  // An existing target is refused unless it is the source itself, in which case rename() gets two
  // equal paths and changes nothing.
  if (b.last_exists && b.host != a.host) return dos_error::kAccessDenied;
  if (b.parts.empty() || a.parts.empty()) return dos_error::kAccessDenied;
  struct stat st;
  if (lstat(a.host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && OpenedSomewhere(a.host))
    return dos_error::kAccessDenied;
  return rename(a.host.c_str(), b.host.c_str()) == 0 ? 0 : ErrorOfErrno(errno);
}

// Files always show the archive attribute, as the host has nothing to match it; hidden and system
// are never reported.
uint16_t DosGetAttributes(const std::string& name, uint16_t& attributes) {
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (!n.last_exists) return dos_error::kFileNotFound;
  struct stat st;
  if (!StatMappedName(n, st)) return ErrorOfErrno(errno);
  if (S_ISDIR(st.st_mode)) {
    attributes = dos_attr::kDirectory;
    // A directory nobody may write to is DOS's read-only directory.
    if ((st.st_mode & 0222) == 0) attributes |= dos_attr::kReadOnly;
  } else {
    attributes = dos_attr::kArchive;
    if (IsReadOnly(n.host, st)) attributes |= dos_attr::kReadOnly;
  }
  return 0;
}

uint16_t DosSetAttributes(const std::string& name, uint16_t attributes) {
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (!n.last_exists) return dos_error::kFileNotFound;
  if (attributes & (dos_attr::kDirectory | dos_attr::kVolume)) return dos_error::kAccessDenied;
  struct stat st;
  if (stat(n.host.c_str(), &st) != 0) return ErrorOfErrno(errno);
  // Directories accept the call without any change.
  if (S_ISDIR(st.st_mode)) return 0;
  // Only the read-only bit has a host meaning: the write permissions.
  mode_t mode = (attributes & dos_attr::kReadOnly)
                    ? (st.st_mode & ~mode_t(0222))
                    : (st.st_mode | ((st.st_mode & 0444) >> 1) | S_IWUSR);
  mode &= 07777;
  // Skipping a chmod that changes nothing lets the call succeed on a file whose mode this user may
  // not change.
  if (mode == (st.st_mode & 07777)) return 0;
  return chmod(n.host.c_str(), mode) == 0 ? 0 : dos_error::kAccessDenied;
}

uint16_t DosMakeDirectory(const std::string& name) {
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (n.last_exists || n.parts.empty()) return dos_error::kAccessDenied;
  return mkdir(n.host.c_str(), 0777) == 0 ? 0 : ErrorOfErrno(errno);
}

uint16_t DosRemoveDirectory(const std::string& name) {
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (!n.last_exists) return dos_error::kPathNotFound;
  if (n.parts.empty()) return dos_error::kAccessDenied;
  if (IsCurrentDirectory(n.host)) return dos_error::kCurrentDirectory;
  struct stat st;
  // A link to a directory is not followed, so it counts as path not found.
  if (lstat(n.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos_error::kPathNotFound;
  // This covers a directory that is not empty, which rmdir refuses.
  return rmdir(n.host.c_str()) == 0 ? 0 : dos_error::kAccessDenied;
}

// The descriptor is only lent: the entry still owns it, and it is closed with the last DOS handle.
// Devices and closed handles give -1.
int HostFdOfHandle(uint16_t psp, uint16_t handle) {
  OpenFile* f = Entry(psp, handle);
  return f && f->kind == Kind::kFile ? f->fd : -1;
}

// `fd` is set only for kFile, under the same ownership as in HostFdOfHandle; otherwise it is -1.
HandleTarget TargetOfHandle(uint16_t psp, uint16_t handle, int& fd) {
  fd = -1;
  OpenFile* f = Entry(psp, handle);
  if (!f) return HandleTarget::kClosed;
  if (f->kind == Kind::kCon) return HandleTarget::kConsole;
  if (f->kind == Kind::kNull) return HandleTarget::kNull;
  fd = f->fd;
  return HandleTarget::kFile;
}

}  // namespace pc
