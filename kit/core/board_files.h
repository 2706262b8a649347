// The board's files: the caller's drop file (PceDoor), the node's board
// configuration (BoardConfig), the conference file (ConferenceRec records) and
// the call counters (BBS.DAT). The kit keeps the first three as byte images in
// DoorState and reads its fields through the descriptors below; every byte the
// kit does not name passes through unchanged.
//
// Encodings: integers little-endian; a word is 16-bit unsigned, an integer
// 16-bit signed, a longint 32-bit signed; a string[n] is a length byte and n
// bytes of room (CP437, only the first length bytes count); a flag is a byte,
// 0 false, anything else true.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/core/door_state.h"
#include "support/text.h"

namespace kit {

// Which image a field lives in. The descriptors read Door()'s image unless
// given one (the tools and the call counters read images of their own).
enum class BoardImage { PceDoor, BoardConfig, ConferenceRec, BbsDat };

constexpr size_t kBbsDatSize = 139;

constexpr size_t ImageSize(BoardImage image) {
  switch (image) {
    case BoardImage::PceDoor:
      return kPceDoorSize;
    case BoardImage::BoardConfig:
      return kBoardConfigSize;
    case BoardImage::ConferenceRec:
      return kConferenceRecSize;
    case BoardImage::BbsDat:
      return kBbsDatSize;
  }
  return 0;
}

// Door()'s image of the drop file, board configuration or conference record
// (BBS.DAT has none: it is read into the caller's buffer each time).
uint8_t* DoorImage(BoardImage image);

namespace board_image {
uint32_t ReadLe(const uint8_t* image, size_t offset, size_t bytes);
void WriteLe(uint8_t* image, size_t offset, size_t bytes, uint32_t value);
}  // namespace board_image

// A little-endian number of sizeof(T) bytes at Offset.
template <BoardImage I, typename T>
struct NumberField {
  static_assert(sizeof(T) <= 4);
  size_t Offset;

  T Get(const uint8_t* image) const { return T(board_image::ReadLe(image, Offset, sizeof(T))); }
  void Set(uint8_t* image, T value) const {
    board_image::WriteLe(image, Offset, sizeof(T), uint32_t(value));
  }
  T Get() const requires(I != BoardImage::BbsDat) { return Get(DoorImage(I)); }
  void Set(T value) const requires(I != BoardImage::BbsDat) { Set(DoorImage(I), value); }
};

// A byte, 0 false and anything else true.
template <BoardImage I>
struct FlagField {
  size_t Offset;

  bool Get(const uint8_t* image) const { return image[Offset] != 0; }
  void Set(uint8_t* image, bool on) const { image[Offset] = on ? 1 : 0; }
  bool Get() const { return Get(DoorImage(I)); }
  void Set(bool on) const { Set(DoorImage(I), on); }
};

// A length byte and Max bytes of room. A length byte above Max (a damaged
// file) is read as Max, so a field never shows its neighbour's bytes.
template <BoardImage I>
struct StringField {
  size_t Offset;
  size_t Max;

  Text Get(const uint8_t* image) const {
    size_t len = image[Offset];
    if (len > Max) len = Max;
    return Text(std::string_view(reinterpret_cast<const char*>(image) + Offset + 1, len));
  }
  // Stores at most Max characters; the room after them is left as it was.
  void Set(uint8_t* image, std::string_view value) const {
    size_t len = value.size() < Max ? value.size() : Max;
    image[Offset] = uint8_t(len);
    for (size_t i = 0; i < len; ++i) image[Offset + 1 + i] = uint8_t(value[i]);
  }
  Text Get() const { return Get(DoorImage(I)); }
  void Set(std::string_view value) const { Set(DoorImage(I), value); }
};

// The caller's drop file PCEDOOR.DAn: one record of 1704 bytes.
namespace pcedoor {
constexpr BoardImage kImage = BoardImage::PceDoor;
template <typename T>
using Number = NumberField<kImage, T>;
using Flag = FlagField<kImage>;
using String = StringField<kImage>;

constexpr String CallerName{0, 30};       // 0    string[30]
constexpr String CallerLocation{31, 30};  // 31   string[30], the city
constexpr String PhoneNumber{78, 15};     // 78   string[15]
constexpr String LastCallTime{94, 8};     // 94   string[8]
constexpr String LastCallDate{103, 8};    // 103  string[8]
constexpr String FirstCallDate{112, 8};   // 112  string[8]
constexpr String BirthDate{121, 8};       // 121  string[8]
constexpr Number<uint16_t> MessagesPosted{1139};
constexpr Number<uint16_t> MessagesReceived{1141};
constexpr Number<uint16_t> SecurityLevel{1143};
constexpr Number<uint16_t> LastConference{1145};  // last conference joined
constexpr Number<uint16_t> NumberOfCalls{1147};
constexpr Number<uint16_t> Uploads{1149};
constexpr Number<uint16_t> Downloads{1151};
constexpr Number<uint16_t> Ratio{1153};
constexpr Number<uint16_t> RatioType{1155};     // 0 files and bytes, 1 files, 2 bytes, 3 disabled
constexpr Number<uint16_t> ScreenLength{1157};  // lines
constexpr Number<uint16_t> ComputerType{1159};  // index into the computer-type names
constexpr Number<uint16_t> TimePerDay{1161};    // minutes allowed per day
constexpr Number<int32_t> DownloadBytesPerDay{1165};  // longint
constexpr Number<int32_t> BytesUploaded{1173};        // longint
constexpr Number<int32_t> BytesDownloaded{1177};      // longint
constexpr Flag KillUser{1184};                        // kill this user
constexpr Flag Vip{1193};                             // very important person
constexpr String SysopComment{1205, 45};              // string[45]
constexpr Number<int32_t> WeekBytesUploaded{1251};    // longint
constexpr Number<int32_t> WeekBytesDownloaded{1255};  // longint
constexpr Number<uint16_t> TopUploadCps{1260};        // characters per second
constexpr Number<uint16_t> TopDownloadCps{1262};      // characters per second
constexpr Number<int32_t> ByteCredits{1264};          // longint
constexpr Number<uint16_t> FileCredits{1268};
constexpr Number<int32_t> MonthBytesUploaded{1272};    // longint
constexpr Number<int32_t> MonthBytesDownloaded{1276};  // longint
constexpr Flag ChatRequested{1285};                    // the caller has asked for a chat
constexpr Number<uint8_t> ComPortNumber{1306};         // 1 to 8
constexpr Number<int32_t> ConnectionSpeed{1307};       // baud, longint
constexpr Number<int32_t> LockedSpeed{1311};           // locked port speed, longint
constexpr Number<uint8_t> CurrentConference{1315};
constexpr Number<uint8_t> NodeNumber{1316};
constexpr Number<int16_t> MinutesLeftField{1317};  // integer; written back at exit
constexpr Flag AnsiCaller{1319};                   // the caller uses ANSI
constexpr Flag LocalUse{1383};                     // sysop at the keyboard: no port
constexpr Number<uint8_t> PortType{1384};          // see kFossilPortType
constexpr uint8_t kFossilPortType = 3;             // any other value: the UART
}  // namespace pcedoor

// The node's board configuration EXPRESS.CFn: one record of 15211 bytes.
namespace express_cfg {
constexpr BoardImage kImage = BoardImage::BoardConfig;
template <typename T>
using Number = NumberField<kImage, T>;
using String = StringField<kImage>;

// The board leaves the room of some strings open. The kit reads them up to
// the next field it knows of (or 255 characters): the sysop's name up to the
// computer-type names, the display directory up to colour slot 1.
constexpr String BoardName{501, 30};               // 501   string[30]
constexpr String SysopName{532, 255};              // 532   string
constexpr String DisplayDirectory{1798, 121};      // 1798  string, ends in a backslash
constexpr String ColourSlot1{1920, 10};            // 1920  string[10], an ANSI colour sequence
constexpr String ColourSlot2{1931, 10};            // 1931  string[10]
constexpr String ColourSlot3{1942, 10};            // 1942  string[10]
constexpr String ColourSlot4{1953, 10};            // 1953  string[10]
constexpr String SysopChatColour{3662, 10};        // 3662  string[10]
constexpr String CallerChatColour{3673, 10};       // 3673  string[10]
constexpr Number<uint8_t> PortIrq{5053};           // 5053  0 for the standard line
constexpr Number<uint16_t> PortBaseAddress{5054};  // 5054  0 for the standard address
constexpr String BoardLocation{5271, 255};         // 5271  string

// Computer-type names: entry k is a string[15] at 1232 + 16 * k. The table
// ends before the display directory, so it has room for 35 entries.
constexpr size_t kComputerTypeNames = 1232;
constexpr size_t kComputerTypeCount = (1798 - kComputerTypeNames) / 16;
constexpr String ComputerTypeName(size_t k) {
  return String{kComputerTypeNames + 16 * k, 15};
}
// The caller's computer-type name; empty for a type beyond the table.
Text CallerComputerTypeName();

// The six ColourString fields: colour slots 1 to 4, then the sysop's and the
// caller's chat colours.
constexpr String kColourStrings[6] = {ColourSlot1, ColourSlot2,     ColourSlot3,
                                      ColourSlot4, SysopChatColour, CallerChatColour};
}  // namespace express_cfg

// A conference record of CONFER.CFG: 718 bytes; conference n is record n - 1.
namespace confer_cfg {
constexpr BoardImage kImage = BoardImage::ConferenceRec;
using String = StringField<kImage>;
using Flag = FlagField<kImage>;

constexpr String ConferenceName{0, 16};         // 0    string[16]
constexpr String ConferenceDirectory{17, 255};  // 17   string, ends in a backslash
constexpr Flag HasMessageBase{691};             // 691  flag
}  // namespace confer_cfg

// The board's call counters BBS.DAT: the first record, 139 bytes.
namespace bbs_dat {
constexpr BoardImage kImage = BoardImage::BbsDat;
template <typename T>
using Number = NumberField<kImage, T>;

constexpr Number<int32_t> TotalCalls{0};    // 0   longint
constexpr Number<uint16_t> CallsToday{17};  // 17  word
}  // namespace bbs_dat

// Reading and writing the files. All of them are in BoardPath; every open is
// tried at once again up to kBoardFileAttempts times, as another node or the
// board may have the file for a moment. Reads share with readers only (deny
// write); the write-back is exclusive. A file that still will not open counts
// as missing. A file shorter than its record, and a failing read, write or
// close, is a run-time error.
constexpr int kBoardFileAttempts = 21;
constexpr uint8_t kLastConference = 200;

// BoardPath := PCEXPRESS, with a backslash added when it has none at its end,
// cut to 79 characters; empty (the current directory) when not set.
void SetBoardPath();
// "PCEDOOR.DA" and "EXPRESS.CF" followed by NodeNumber, "CONFER.CFG",
// "BBS.DAT", each in BoardPath.
Text DropFileName();
Text BoardConfigName();
Text ConferenceFileName();
Text CallCountersName();

// The caller's drop file into PceDoor. When read: AnsiOn, LocalMode and
// MinutesAllowed from it, TimeLimitOn := true, StartHour and StartMinute :=
// the local time, DropFileRead := true. Missing: nothing changes.
void ReadDropFile();
// The node's board configuration into BoardConfig; BoardConfigRead := true.
void ReadBoardConfig();
// ConferenceRec := conference n (0 and 1 are both the first record) and
// MsgBaseDir := its directory with "MSGBASE\" when it has a message base,
// "NODIR" otherwise or when CONFER.CFG is missing. Above 200 nothing is read.
void LookUpConference(uint8_t n);
// The board's call counters from BBS.DAT, read afresh; false when missing.
bool ReadCallCounters(int32_t& total_calls, uint16_t& calls_today);

// The exit procedure's write-back, each only when its file was read at
// start-up. The drop file gets `minutes_left` in its minutes-left field when
// TimeLimitOn (the image gets it even when the file cannot be opened). False
// when nothing was written: the board keeps its copy.
bool WriteDropFileBack(int16_t minutes_left);
bool WriteBoardConfigBack();

}  // namespace kit
