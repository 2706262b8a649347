/*
 * Reads text a byte at a time from the record's buffer and calls the driver only when the buffer
 * runs out. The read calls pass ReadyForInput, then look at a byte with Next; taking it means
 * moving BufPos on. Errors end in Finish, and a pending I/O result makes the calls return early.
 */
#include "pc/runtime/text_io.h"

#include "pc/runtime/runtime.h"
#include "pc/runtime/typed_file.h"

namespace pc {
namespace {

constexpr uint8_t kCtrlZ = 0x1A;

void Finish(uint16_t code) {
  if (code) SetInOutRes(code);
  CheckIo();
}

// A result already pending is left as it is; a file open in another mode gives 104, a closed or
// unassigned one 103.
bool ReadyForInput(TextRec& f) {
  if (PeekInOutRes() != 0) return false;
  if (f.Mode != kFileInput) {
    Finish(f.Mode == kFileOutput || f.Mode == kFileInOut ? io_error::kNotOpenForInput
                                                         : io_error::kNotOpen);
    return false;
  }
  return true;
}

// Refills the buffer when it is used up; false at the end of the file or on error.
bool Fill(TextRec& f) {
  if (f.BufPos < f.BufEnd) return true;
  if (!f.InOutFunc) return false;
  // The driver sets BufPos and BufEnd itself; leaving them equal is how it reports the end of the
  // file.
  uint16_t e = f.InOutFunc(f);
  if (e) {
    f.BufPos = f.BufEnd = 0;
    Finish(e);
    return false;
  }
  return f.BufPos < f.BufEnd;
}

// The next byte (-1 at the end), assuming the file is ready for input.
int Next(TextRec& f) {
  if (!Fill(f)) return -1;
  return f.BufPtr[f.BufPos];
}

}  // namespace

void Reset(TextRec& f) {
  if (PeekInOutRes() != 0) return;
  bool assigned = f.Mode == kFileClosed || f.Mode == kFileInput || f.Mode == kFileOutput ||
                  f.Mode == kFileInOut;
  if (!assigned || !f.OpenFunc) {
    Finish(io_error::kNotAssigned);
    return;
  }
  if (f.Mode != kFileClosed && f.CloseFunc) f.CloseFunc(f);
  f.Mode = kFileInput;
  // The driver's open procedure must find mode input and an empty buffer, so both are set before
  // the call.
  f.BufPos = f.BufEnd = 0;
  uint16_t e = f.OpenFunc(f);
  if (e) f.Mode = kFileClosed;
  Finish(e);
}

void Close(TextRec& f) {
  if (PeekInOutRes() != 0) return;
  if (f.Mode != kFileInput && f.Mode != kFileOutput && f.Mode != kFileInOut) {
    Finish(io_error::kNotOpen);
    return;
  }
  Finish(f.CloseFunc ? f.CloseFunc(f) : 0);
}

bool Eof(TextRec& f) {
  if (!ReadyForInput(f)) return true;
  int c = Next(f);
  return c < 0 || c == kCtrlZ;
}

bool Eoln(TextRec& f) {
  if (!ReadyForInput(f)) return true;
  int c = Next(f);
  return c < 0 || c == kCtrlZ || c == '\r' || c == '\n';
}

int PeekChar(TextRec& f) {
  if (!ReadyForInput(f)) return -1;
  return Next(f);
}

uint8_t ReadChar(TextRec& f) {
  if (!ReadyForInput(f)) return kCtrlZ;
  int c = Next(f);
  if (c < 0 || c == kCtrlZ) return kCtrlZ;  // the end stays where it is
  ++f.BufPos;
  return uint8_t(c);
}

std::string ReadLn(TextRec& f, size_t max) {
  std::string line;
  if (!ReadyForInput(f)) return line;
  for (;;) {
    int c = Next(f);
    if (c < 0 || c == kCtrlZ) return line;
    ++f.BufPos;
    if (c == '\n') return line;
    if (c == '\r') {
      // Next may refill the buffer here, so a CR LF split across two buffers is still one line
      // end.
      if (Next(f) == '\n') ++f.BufPos;
      return line;
    }
    // Characters beyond max are consumed but dropped: with max 3, "abcdef" gives "abc" and the
    // next call starts on the following line.
    if (line.size() < max) line.push_back(char(c));
  }
}

}  // namespace pc
