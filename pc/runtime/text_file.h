// The runtime's text-file record: a handle, a mode, a buffer and four driver
// procedures. Drivers (the kit's shared-open driver among them) fill it in.
#pragma once
#include <cstdint>

namespace pc {

struct TextRec;
// A driver procedure; returns the I/O result (0 for success).
using TextProc = uint16_t (*)(TextRec&);

// The record's modes; 0 is a record no driver has set up.
constexpr uint16_t kFileClosed = 0x0101;
constexpr uint16_t kFileInput = 0x0102;
constexpr uint16_t kFileOutput = 0x0103;
constexpr uint16_t kFileInOut = 0x0104;

struct TextRec {
  uint16_t Handle = 0;
  uint16_t Mode = 0;  // 0 until assigned: not a text file yet
  uint16_t BufSize = 0;
  uint16_t Private = 0;
  uint16_t BufPos = 0;
  uint16_t BufEnd = 0;
  uint8_t* BufPtr = nullptr;
  TextProc OpenFunc = nullptr;
  TextProc InOutFunc = nullptr;
  TextProc FlushFunc = nullptr;
  TextProc CloseFunc = nullptr;
  uint8_t UserData[16] = {};
  char Name[80] = {};
  uint8_t Buffer[128] = {};
};

}  // namespace pc
