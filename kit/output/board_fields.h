// The fields of the board's files that colour codes and macros read, as byte
// offsets into the images in DoorState, with small readers. Interim: this
// gives way to the named accessors of kit/core/board_files.h once they land,
// together with the two board-file reads declared at the end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kit/core/door_state.h"
#include "support/text.h"

namespace kit::board_fields {

// Caller's drop file (PceDoor).
constexpr size_t kUserName = 0;         // string[30]
constexpr size_t kLocation = 31;        // string[30]
constexpr size_t kPhoneNr = 78;         // string[15]
constexpr size_t kLastTime = 94;        // string[8]
constexpr size_t kLastDate = 103;       // string[8]
constexpr size_t kMPosted = 1139;       // word
constexpr size_t kMReceived = 1141;     // word
constexpr size_t kSecLevel = 1143;      // word
constexpr size_t kLastConf = 1145;      // word
constexpr size_t kCalls = 1147;         // word
constexpr size_t kUploads = 1149;       // word
constexpr size_t kDownloads = 1151;     // word
constexpr size_t kRatio = 1153;         // word
constexpr size_t kRatioType = 1155;     // word
constexpr size_t kComputerType = 1159;  // word
constexpr size_t kTimeDay = 1161;       // word
constexpr size_t kDownBytesDay = 1165;  // longint
constexpr size_t kUpBytes = 1173;       // longint
constexpr size_t kDownBytes = 1177;     // longint
constexpr size_t kTopUpCps = 1260;      // word
constexpr size_t kTopDownCps = 1262;    // word
constexpr size_t kBaud = 1307;          // longint
constexpr size_t kConference = 1315;    // byte
constexpr size_t kNodeNr = 1316;        // byte
constexpr size_t kMinutesLeft = 1317;   // integer

// Node's board configuration (BoardConfig).
constexpr size_t kBoardName = 501;           // string[30]
constexpr size_t kSysopName = 532;           // string
constexpr size_t kComputerTypeNames = 1232;  // string[15], 16 bytes an entry
constexpr size_t kComputerTypeEntry = 16;
constexpr size_t kColourSlots[4] = {1920, 1931, 1942, 1953};  // string[10] each
constexpr size_t kBoardLocation = 5271;                       // string

// Conference record (ConferenceRec).
constexpr size_t kConferenceName = 0;  // string[16]

// Room of a length-prefixed string whose maximum the record does not fix.
constexpr size_t kOpenRoom = 255;

// The string at `offset`: its length byte, cut to `room` and to the end of
// the image, so a damaged length never reads past the record.
template <size_t Size>
Text StringAt(const uint8_t (&image)[Size], size_t offset, size_t room) {
  Text r;
  if (offset >= Size) return r;
  size_t len = image[offset];
  if (len > room) len = room;
  if (len > Size - offset - 1) len = Size - offset - 1;
  r.Assign(std::string_view(reinterpret_cast<const char*>(image + offset + 1), len));
  return r;
}

template <size_t Size>
uint16_t WordAt(const uint8_t (&image)[Size], size_t offset) {
  static_assert(Size >= 2);
  return uint16_t(image[offset] | image[offset + 1] << 8);
}

template <size_t Size>
int32_t LongintAt(const uint8_t (&image)[Size], size_t offset) {
  uint32_t v = uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 |
               uint32_t(image[offset + 2]) << 16 | uint32_t(image[offset + 3]) << 24;
  return int32_t(v);
}

}  // namespace kit::board_fields

namespace kit {

// Board-file reads the macros call; the board-file readers own them.
// Sets MsgBaseDir for conference n and reads its record into ConferenceRec.
void LookUpConference(uint8_t n);
// Reads the call counters from BBS.DAT; false when the file cannot be read.
bool ReadCallCounters(int32_t& total_calls, uint16_t& calls_today);

}  // namespace kit
