/*
 * Sets the sharing bits of the runtime's open mode and supplies the procedures a text record calls
 * through its function fields. AssignShared leaves a closed record that knows only its open
 * procedure; SharedOpen then stores the handle and installs read, flush and close. The open mode
 * is global and read at open time, so a SetShareMode between assigning and opening changes the
 * sharing used.
 */
#include "support/shared_file.h"

#include <algorithm>
#include <cstring>

#include "pc/dos/handles.h"
#include "pc/runtime/typed_file.h"

namespace kit {

void SetShareMode(bool othersMayRead, bool othersMayWrite) {
  uint8_t sharing = othersMayRead ? (othersMayWrite ? 0x40 : 0x20) : (othersMayWrite ? 0x30 : 0x10);
  pc::FileMode() = uint8_t(0x02 | sharing);
}

void AssignShared(pc::TextRec& file, std::string_view name, bool othersMayRead,
                  bool othersMayWrite) {
  SetShareMode(othersMayRead, othersMayWrite);
  file = pc::TextRec();
  file.Handle = 0xFFFF;
  file.Mode = pc::kFileClosed;
  file.BufSize = sizeof file.Buffer;
  file.BufPtr = file.Buffer;
  file.OpenFunc = SharedOpen;
  size_t n = std::min<size_t>(name.size(), 79);
  std::memcpy(file.Name, name.data(), n);
  file.Name[n] = 0;
}

uint8_t TextFileState(const pc::TextRec& file) {
  switch (file.Mode) {
    case pc::kFileClosed:
      return 1;
    case pc::kFileInput:
      return 2;
    case pc::kFileOutput:
      return 3;
    case pc::kFileInOut:
      return 4;
    default:
      return 0;
  }
}

uint16_t SharedOpen(pc::TextRec& file) {
  // Clears the three access bits and keeps the sharing: 42h becomes 40h.
  uint8_t mode = uint8_t(pc::FileMode() & ~0x07);  // read access
  uint16_t handle = 0;
  if (uint16_t e = pc::DosOpen(file.Name, mode, handle)) return e;
  file.Handle = handle;
  file.BufPos = file.BufEnd = 0;
  file.InOutFunc = SharedRead;
  file.FlushFunc = SharedFlush;
  file.CloseFunc = SharedClose;
  return 0;
}

uint16_t SharedRead(pc::TextRec& file) {
  uint16_t done = 0;
  uint16_t e = pc::DosRead(file.Handle, file.BufPtr, file.BufSize, done);
  file.BufPos = 0;
  // After an error the buffer counts as empty, so old characters are not read again.
  file.BufEnd = e ? 0 : done;
  return e;
}

uint16_t SharedFlush(pc::TextRec&) {
  return 0;
}

uint16_t SharedClose(pc::TextRec& file) {
  if (uint16_t e = pc::DosClose(file.Handle)) return e;
  file.Mode = pc::kFileClosed;
  return 0;
}

}  // namespace kit
