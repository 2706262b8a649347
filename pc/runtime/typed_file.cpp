/*
 * Carries out block, record and position calls on a file record through DOS handle calls. Open
 * turns an assigned record into one open for reading and writing; calls that need an open file
 * pass Ready first, which also stops them while an I/O result is pending. Data moves through
 * Transfer, positions through DosSeek, and the outcome goes to Finish.
 */
#include "pc/runtime/typed_file.h"

#include <algorithm>
#include <cstring>

#include "pc/dos/handles.h"
#include "pc/runtime/runtime.h"

namespace pc {
namespace {

uint8_t g_file_mode = kDefaultFileMode;

bool IsOpen(const FileRec& f) {
  return f.Mode == kFileInput || f.Mode == kFileOutput || f.Mode == kFileInOut;
}

// The runtime skips file calls while an I/O result is pending.
bool Pending() {
  return PeekInOutRes() != 0;
}

void Finish(uint16_t code) {
  if (code) SetInOutRes(code);
  CheckIo();
}

// Checks that `f` is open; sets the error otherwise.
bool Ready(const FileRec& f) {
  if (Pending()) return false;
  if (!IsOpen(f)) {
    Finish(io_error::kNotOpen);
    return false;
  }
  return true;
}

// Moves `bytes` bytes in chunks DOS can take (16-bit counts).
uint16_t Transfer(FileRec& f, void* buffer, uint32_t bytes, bool writing, uint32_t& moved) {
  moved = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // A chunk is at most 65520 bytes, so 100000 bytes go as 65520 and 34480. A chunk that comes back
  // short ends the loop without an error, so callers compare moved with what they asked for.
  while (moved < bytes) {
    uint16_t chunk = uint16_t(std::min<uint32_t>(bytes - moved, 0xFFF0));
    uint16_t done = 0;
    uint16_t e = writing ? DosWrite(f.Handle, p + moved, chunk, done)
                         : DosRead(f.Handle, p + moved, chunk, done);
    if (e) return e;
    moved += done;
    if (done < chunk) break;
  }
  return 0;
}

void Open(FileRec& f, uint16_t rec_size, bool create) {
  if (Pending()) return;
  if (f.Mode == 0) {
    Finish(io_error::kNotAssigned);
    return;
  }
  if (IsOpen(f)) DosClose(f.Handle);
  // Marked closed before a new handle is asked for, so a failed open does not leave the old handle
  // looking open.
  f.Mode = kFileClosed;
  uint16_t handle = 0;
  uint16_t e = create ? DosCreate(f.Name, 0, handle) : DosOpen(f.Name, FileMode(), handle);
  if (e) {
    Finish(e);
    return;
  }
  f.Handle = handle;
  // Must not be zero, because the block and position calls divide by it.
  f.RecSize = rec_size ? rec_size : 128;
  f.Mode = kFileInOut;
  Finish(0);
}

}  // namespace

uint8_t& FileMode() {
  return g_file_mode;
}

void Assign(FileRec& f, std::string_view name) {
  f = FileRec();
  size_t n = std::min<size_t>(name.size(), sizeof f.Name - 1);
  std::memcpy(f.Name, name.data(), n);
  f.Name[n] = 0;
  f.Mode = kFileClosed;
  f.RecSize = 128;
}

void Reset(FileRec& f, uint16_t rec_size) {
  Open(f, rec_size, false);
}

void Rewrite(FileRec& f, uint16_t rec_size) {
  Open(f, rec_size, true);
}

void Close(FileRec& f) {
  if (!Ready(f)) return;
  uint16_t e = DosClose(f.Handle);
  f.Mode = kFileClosed;
  Finish(e);
}

void BlockRead(FileRec& f, void* buffer, uint16_t count, uint16_t* done) {
  if (done) *done = 0;
  if (!Ready(f)) return;
  // Widened before multiplying: 1000 records of 128 bytes are 128000 bytes, too many for 16 bits.
  uint32_t bytes = uint32_t(count) * f.RecSize;
  uint32_t moved = 0;
  uint16_t e = Transfer(f, buffer, bytes, false, moved);
  // Whole records only: 300 bytes moved at 128 a record give 2.
  if (done) *done = uint16_t(moved / f.RecSize);
  if (!e && !done && moved < bytes) e = io_error::kDiskRead;
  Finish(e);
}

void BlockWrite(FileRec& f, const void* buffer, uint16_t count, uint16_t* done) {
  if (done) *done = 0;
  if (!Ready(f)) return;
  uint32_t bytes = uint32_t(count) * f.RecSize;
  uint32_t moved = 0;
  uint16_t e = Transfer(f, const_cast<void*>(buffer), bytes, true, moved);
  if (done) *done = uint16_t(moved / f.RecSize);
  if (!e && !done && moved < bytes) e = io_error::kDiskWrite;
  Finish(e);
}

// Moves size bytes whatever RecSize is, while Seek and FilePos count in RecSize; they agree only
// when the file was opened with that size.
void ReadRecord(FileRec& f, void* record, uint16_t size) {
  if (!Ready(f)) return;
  uint32_t moved = 0;
  uint16_t e = Transfer(f, record, size, false, moved);
  if (!e && moved < size) e = io_error::kDiskRead;
  Finish(e);
}

void WriteRecord(FileRec& f, const void* record, uint16_t size) {
  if (!Ready(f)) return;
  uint32_t moved = 0;
  uint16_t e = Transfer(f, const_cast<void*>(record), size, true, moved);
  if (!e && moved < size) e = io_error::kDiskWrite;
  Finish(e);
}

void Seek(FileRec& f, uint32_t record) {
  if (!Ready(f)) return;
  uint32_t pos = 0;
  Finish(DosSeek(f.Handle, 0, int32_t(record * f.RecSize), pos));
}

uint32_t FilePos(FileRec& f) {
  if (!Ready(f)) return 0;
  uint32_t pos = 0;
  uint16_t e = DosSeek(f.Handle, 1, 0, pos);
  Finish(e);
  return e ? 0 : pos / f.RecSize;
}

uint32_t FileSize(FileRec& f) {
  if (!Ready(f)) return 0;
  // The size is found by seeking to the end, so the old position is kept here and restored
  // afterwards.
  uint32_t here = 0, end = 0;
  uint16_t e = DosSeek(f.Handle, 1, 0, here);
  if (!e) e = DosSeek(f.Handle, 2, 0, end);
  if (!e) e = DosSeek(f.Handle, 0, int32_t(here), here);
  Finish(e);
  return e ? 0 : end / f.RecSize;
}

bool Eof(FileRec& f) {
  if (!Ready(f)) return true;
  uint32_t here = 0, end = 0;
  uint16_t e = DosSeek(f.Handle, 1, 0, here);
  if (!e) e = DosSeek(f.Handle, 2, 0, end);
  if (!e) e = DosSeek(f.Handle, 0, int32_t(here), here);
  Finish(e);
  // Compared in bytes, so a partial last record still counts as data left.
  return e || here >= end;
}

void Truncate(FileRec& f) {
  if (!Ready(f)) return;
  uint16_t done = 0;
  // DOS takes a write of zero bytes as the order to set the file's end at the current position.
  Finish(DosWrite(f.Handle, nullptr, 0, done));
}

void Erase(FileRec& f) {
  if (Pending()) return;
  if (f.Mode == 0) {
    Finish(io_error::kNotAssigned);
    return;
  }
  Finish(DosDelete(f.Name));
}

}  // namespace pc
