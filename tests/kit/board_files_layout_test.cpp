/*
 * Checks the typed field descriptors of the board's four binary images against a hand-written
 * table of offsets, widths and kinds. Of reduces a descriptor to a byte range for the overlap
 * tests, while Bind wraps it in text-based get and set functions so that fields of different types
 * fit in one table. The main test walks that table, plants known bytes in a noise image and
 * compares whole images after each write. The last two tests cover damaged or overlong strings and
 * an index past the end of a table. Only the last one boots the machine; the others work on plain
 * byte buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/core/board_files.h"
#include "pc/machine.h"
#include "tests/kit/board_dir.h"

namespace kit {
namespace {

// An environment holding nothing but its terminator, so a machine booted with it is given no drive
// mapping and no PCEXPRESS.
char* kNoEnv[] = {nullptr};

// The bytes a field occupies, from offset up to but not including offset + size. The name serves
// only the failure messages.
struct Span {
  const char* name;
  size_t offset, size;
};

template <BoardImage I, typename T>
Span Of(const char* name, NumberField<I, T> f) {
  // The width comes from the descriptor's value type, so a field declared too wide reaches into
  // its neighbour and is reported.
  return {name, f.Offset, sizeof(T)};
}
template <BoardImage I>
Span Of(const char* name, FlagField<I> f) {
  return {name, f.Offset, 1};
}
template <BoardImage I>
Span Of(const char* name, StringField<I> f) {
  // One byte more than the longest text, because a length byte comes first. A string of 30 at
  // offset 0 fills bytes 0 to 30, and the next field may start at 31.
  return {name, f.Offset, f.Max + 1};
}

// The fields of one image must neither overlap nor run past its end: an
// offset typed wrong shows up here as a clash with a neighbour.
void ExpectDisjoint(std::vector<Span> spans, size_t image_size) {
  // Once sorted by offset, comparing each span with the next one is enough: if no span reaches its
  // successor, no two spans overlap. The vector is taken by value, so the callers can list fields
  // in any order.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.offset < b.offset; });
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_LE(spans[i].offset + spans[i].size, image_size) << spans[i].name;
    if (i + 1 < spans.size()) {
      // Equality passes, since touching fields are fine. Two fields at the same offset fail,
      // because every span is at least one byte long. Gaps are not reported: bytes 62 to 77 of the
      // drop file, between the location and the phone number, belong to no field listed here.
      EXPECT_LE(spans[i].offset + spans[i].size, spans[i + 1].offset)
          << spans[i].name << " runs into " << spans[i + 1].name;
    }
  }
}

TEST(BoardFileLayout, DropFileFieldsAreDisjoint) {
  using namespace pcedoor;
  // The list is kept by hand, so a new drop-file field is covered only once it is added here.
  ExpectDisjoint({Of("CallerName", CallerName),
                  Of("CallerLocation", CallerLocation),
                  Of("PhoneNumber", PhoneNumber),
                  Of("LastCallTime", LastCallTime),
                  Of("LastCallDate", LastCallDate),
                  Of("FirstCallDate", FirstCallDate),
                  Of("BirthDate", BirthDate),
                  Of("MessagesPosted", MessagesPosted),
                  Of("MessagesReceived", MessagesReceived),
                  Of("SecurityLevel", SecurityLevel),
                  Of("LastConference", LastConference),
                  Of("NumberOfCalls", NumberOfCalls),
                  Of("Uploads", Uploads),
                  Of("Downloads", Downloads),
                  Of("Ratio", Ratio),
                  Of("RatioType", RatioType),
                  Of("ScreenLength", ScreenLength),
                  Of("ComputerType", ComputerType),
                  Of("TimePerDay", TimePerDay),
                  Of("DownloadBytesPerDay", DownloadBytesPerDay),
                  Of("BytesUploaded", BytesUploaded),
                  Of("BytesDownloaded", BytesDownloaded),
                  Of("KillUser", KillUser),
                  Of("Vip", Vip),
                  Of("SysopComment", SysopComment),
                  Of("WeekBytesUploaded", WeekBytesUploaded),
                  Of("WeekBytesDownloaded", WeekBytesDownloaded),
                  Of("TopUploadCps", TopUploadCps),
                  Of("TopDownloadCps", TopDownloadCps),
                  Of("ByteCredits", ByteCredits),
                  Of("FileCredits", FileCredits),
                  Of("MonthBytesUploaded", MonthBytesUploaded),
                  Of("MonthBytesDownloaded", MonthBytesDownloaded),
                  Of("ChatRequested", ChatRequested),
                  Of("ComPortNumber", ComPortNumber),
                  Of("ConnectionSpeed", ConnectionSpeed),
                  Of("LockedSpeed", LockedSpeed),
                  Of("CurrentConference", CurrentConference),
                  Of("NodeNumber", NodeNumber),
                  Of("MinutesLeftField", MinutesLeftField),
                  Of("AnsiCaller", AnsiCaller),
                  Of("LocalUse", LocalUse),
                  Of("PortType", PortType)},
                 kPceDoorSize);
}

TEST(BoardFileLayout, BoardConfigAndConferenceFieldsAreDisjoint) {
  using namespace express_cfg;
  // SysopName and BoardLocation are left out and get their own bounds check below.
  // DisplayDirectory is in the list, so its room has to end before the first colour slot: from
  // 1798 to 1920 that is 122 bytes, length byte included.
  std::vector<Span> spans = {Of("BoardName", BoardName),
                             Of("DisplayDirectory", DisplayDirectory),
                             Of("ColourSlot1", ColourSlot1),
                             Of("ColourSlot2", ColourSlot2),
                             Of("ColourSlot3", ColourSlot3),
                             Of("ColourSlot4", ColourSlot4),
                             Of("SysopChatColour", SysopChatColour),
                             Of("CallerChatColour", CallerChatColour),
                             Of("PortIrq", PortIrq),
                             Of("PortBaseAddress", PortBaseAddress)};
  // Every entry of the table gets its own span, so a wrong distance between entries shows as an
  // overlap among them or with the field that follows.
  for (size_t k = 0; k < kComputerTypeCount; ++k)
    spans.push_back(Of("ComputerTypeName", ComputerTypeName(k)));
  ExpectDisjoint(spans, kBoardConfigSize);
  // The strings of open length stay inside the image at their longest.
  EXPECT_LE(SysopName.Offset + 256, ComputerTypeName(0).Offset);
  // 256 is the most a string with a one-byte length can take: the length byte and 255 characters.
  EXPECT_LE(BoardLocation.Offset + 256, kBoardConfigSize);
  // Each image needs a call of its own, because offsets mean something only within one image.
  // ConferenceName and TotalCalls both start at 0 and would clash if they were checked together.
  ExpectDisjoint({Of("ConferenceName", confer_cfg::ConferenceName),
                  Of("ConferenceDirectory", confer_cfg::ConferenceDirectory),
                  Of("HasMessageBase", confer_cfg::HasMessageBase)},
                 kConferenceRecSize);
  ExpectDisjoint({Of("TotalCalls", bbs_dat::TotalCalls), Of("CallsToday", bbs_dat::CallsToday)},
                 kBbsDatSize);
}

// The record layouts as the board writes them, field by field, written out
// here on their own: each field is checked against the bytes at its offset.
enum class Kind { Byte, Word, Integer, Longint, Flag, String };

// A descriptor seen through text: numbers in decimal, flags as "0" or "1".
struct Bound {
  // Image and kind are taken from the descriptor's template arguments, not from the table, so the
  // test can compare them with what the table row says.
  BoardImage image;
  Kind kind;
  std::function<std::string(const uint8_t*)> get;
  std::function<void(uint8_t*, const std::string&)> set;
};

template <BoardImage I, typename T>
Bound Bind(NumberField<I, T> f) {
  // Signedness counts as well as width: uint16_t gives Word and int16_t gives Integer, though both
  // take two bytes.
  Kind kind = std::is_same_v<T, uint8_t>    ? Kind::Byte
              : std::is_same_v<T, uint16_t> ? Kind::Word
              : std::is_same_v<T, int16_t>  ? Kind::Integer
              : std::is_same_v<T, int32_t>  ? Kind::Longint
                                            : Kind::String;  // no such kind: fails below
  // The descriptor is captured by value, so the functions outlive this call. Widening to int64_t
  // keeps the value and sign of all four number types: the bytes 81 92 read as 37505 from a Word
  // and as -28031 from an Integer.
  return {I, kind, [f](const uint8_t* im) { return std::to_string(int64_t(f.Get(im))); },
          [f](uint8_t* im, const std::string& v) { f.Set(im, T(std::stoll(v))); }};
}
template <BoardImage I>
Bound Bind(FlagField<I> f) {
  // Reading folds any true value into "1", so the text does not show which non-zero byte was
  // stored. The test checks the stored byte separately by comparing images.
  return {I, Kind::Flag, [f](const uint8_t* im) { return std::string(f.Get(im) ? "1" : "0"); },
          [f](uint8_t* im, const std::string& v) { f.Set(im, v == "1"); }};
}
template <BoardImage I>
Bound Bind(StringField<I> f) {
  return {I, Kind::String, [f](const uint8_t* im) { return f.Get(im).Str(); },
          [f](uint8_t* im, const std::string& v) { f.Set(im, v); }};
}

// One expected field. Image, offset, kind and n are literals that stand apart from the descriptor
// in field; taking them from the descriptor would make the test compare it with itself. The room n
// is checked indirectly, by writing a string that is too long.
struct LayoutRow {
  BoardImage image;
  size_t offset;
  Kind kind;
  size_t n;  // string[n]; 0 for a string whose room the board leaves open
  const char* name;
  Bound field;
};

// These are constexpr because RecordSize uses them as case labels.
constexpr BoardImage kDrop = BoardImage::PceDoor, kCfg = BoardImage::BoardConfig,
                     kConf = BoardImage::ConferenceRec, kBbs = BoardImage::BbsDat;

std::vector<LayoutRow> Layouts() {
  using K = Kind;
  namespace d = pcedoor;
  namespace c = express_cfg;
  // A string[n] row takes n + 1 bytes. Computer types 0, 1 and 34 stand for the whole table:
  // entries lie 16 bytes apart, so entry 34 is at 1232 + 34 * 16 = 1776.
  return {
      {kDrop, 0, K::String, 30, "caller's name", Bind(d::CallerName)},
      {kDrop, 31, K::String, 30, "caller's location", Bind(d::CallerLocation)},
      {kDrop, 78, K::String, 15, "phone number", Bind(d::PhoneNumber)},
      {kDrop, 94, K::String, 8, "time of last call", Bind(d::LastCallTime)},
      {kDrop, 103, K::String, 8, "date of last call", Bind(d::LastCallDate)},
      {kDrop, 112, K::String, 8, "date of first call", Bind(d::FirstCallDate)},
      {kDrop, 121, K::String, 8, "birth date", Bind(d::BirthDate)},
      {kDrop, 1139, K::Word, 0, "messages posted", Bind(d::MessagesPosted)},
      {kDrop, 1141, K::Word, 0, "messages received", Bind(d::MessagesReceived)},
      {kDrop, 1143, K::Word, 0, "security level", Bind(d::SecurityLevel)},
      {kDrop, 1145, K::Word, 0, "last conference joined", Bind(d::LastConference)},
      {kDrop, 1147, K::Word, 0, "number of calls", Bind(d::NumberOfCalls)},
      {kDrop, 1149, K::Word, 0, "uploads", Bind(d::Uploads)},
      {kDrop, 1151, K::Word, 0, "downloads", Bind(d::Downloads)},
      {kDrop, 1153, K::Word, 0, "ratio", Bind(d::Ratio)},
      {kDrop, 1155, K::Word, 0, "ratio type", Bind(d::RatioType)},
      {kDrop, 1157, K::Word, 0, "screen length", Bind(d::ScreenLength)},
      {kDrop, 1159, K::Word, 0, "computer type", Bind(d::ComputerType)},
      {kDrop, 1161, K::Word, 0, "time allowed per day", Bind(d::TimePerDay)},
      {kDrop, 1165, K::Longint, 0, "download bytes per day", Bind(d::DownloadBytesPerDay)},
      {kDrop, 1173, K::Longint, 0, "bytes uploaded", Bind(d::BytesUploaded)},
      {kDrop, 1177, K::Longint, 0, "bytes downloaded", Bind(d::BytesDownloaded)},
      {kDrop, 1184, K::Flag, 0, "kill this user", Bind(d::KillUser)},
      {kDrop, 1193, K::Flag, 0, "very important person", Bind(d::Vip)},
      {kDrop, 1205, K::String, 45, "sysop's comment", Bind(d::SysopComment)},
      {kDrop, 1251, K::Longint, 0, "bytes uploaded this week", Bind(d::WeekBytesUploaded)},
      {kDrop, 1255, K::Longint, 0, "bytes downloaded this week", Bind(d::WeekBytesDownloaded)},
      {kDrop, 1260, K::Word, 0, "top upload speed", Bind(d::TopUploadCps)},
      {kDrop, 1262, K::Word, 0, "top download speed", Bind(d::TopDownloadCps)},
      {kDrop, 1264, K::Longint, 0, "byte credits", Bind(d::ByteCredits)},
      {kDrop, 1268, K::Word, 0, "file credits", Bind(d::FileCredits)},
      {kDrop, 1272, K::Longint, 0, "bytes uploaded this month", Bind(d::MonthBytesUploaded)},
      {kDrop, 1276, K::Longint, 0, "bytes downloaded this month", Bind(d::MonthBytesDownloaded)},
      {kDrop, 1285, K::Flag, 0, "chat requested", Bind(d::ChatRequested)},
      {kDrop, 1306, K::Byte, 0, "COM port number", Bind(d::ComPortNumber)},
      {kDrop, 1307, K::Longint, 0, "connection speed", Bind(d::ConnectionSpeed)},
      {kDrop, 1311, K::Longint, 0, "locked port speed", Bind(d::LockedSpeed)},
      {kDrop, 1315, K::Byte, 0, "current conference", Bind(d::CurrentConference)},
      {kDrop, 1316, K::Byte, 0, "node number", Bind(d::NodeNumber)},
      {kDrop, 1317, K::Integer, 0, "minutes left", Bind(d::MinutesLeftField)},
      {kDrop, 1319, K::Flag, 0, "ANSI caller", Bind(d::AnsiCaller)},
      {kDrop, 1383, K::Flag, 0, "local use", Bind(d::LocalUse)},
      {kDrop, 1384, K::Byte, 0, "port type", Bind(d::PortType)},
      {kCfg, 501, K::String, 30, "board name", Bind(c::BoardName)},
      {kCfg, 532, K::String, 0, "sysop's name", Bind(c::SysopName)},
      {kCfg, 1232, K::String, 15, "computer type 0", Bind(c::ComputerTypeName(0))},
      {kCfg, 1248, K::String, 15, "computer type 1", Bind(c::ComputerTypeName(1))},
      {kCfg, 1776, K::String, 15, "computer type 34", Bind(c::ComputerTypeName(34))},
      {kCfg, 1798, K::String, 0, "display-file directory", Bind(c::DisplayDirectory)},
      {kCfg, 1920, K::String, 10, "colour slot 1", Bind(c::ColourSlot1)},
      {kCfg, 1931, K::String, 10, "colour slot 2", Bind(c::ColourSlot2)},
      {kCfg, 1942, K::String, 10, "colour slot 3", Bind(c::ColourSlot3)},
      {kCfg, 1953, K::String, 10, "colour slot 4", Bind(c::ColourSlot4)},
      {kCfg, 3662, K::String, 10, "sysop's chat colour", Bind(c::SysopChatColour)},
      {kCfg, 3673, K::String, 10, "caller's chat colour", Bind(c::CallerChatColour)},
      {kCfg, 5053, K::Byte, 0, "port IRQ", Bind(c::PortIrq)},
      {kCfg, 5054, K::Word, 0, "port base address", Bind(c::PortBaseAddress)},
      {kCfg, 5271, K::String, 0, "board's location", Bind(c::BoardLocation)},
      {kConf, 0, K::String, 16, "conference name", Bind(confer_cfg::ConferenceName)},
      {kConf, 17, K::String, 0, "conference directory", Bind(confer_cfg::ConferenceDirectory)},
      {kConf, 691, K::Flag, 0, "message base", Bind(confer_cfg::HasMessageBase)},
      {kBbs, 0, K::Longint, 0, "total calls", Bind(bbs_dat::TotalCalls)},
      {kBbs, 17, K::Word, 0, "calls today", Bind(bbs_dat::CallsToday)},
  };
}

// The sizes are literals for the same reason as the offsets: the test compares ImageSize with them
// and also sizes its noise images by them.
size_t RecordSize(BoardImage image) {
  switch (image) {
    case kDrop:
      return 1704;
    case kCfg:
      return 15211;
    case kConf:
      return 718;
    case kBbs:
      return 139;
  }
  // An image without a case gets size 0. Its noise is then empty, and the bounds assertion in the
  // test stops before anything is copied.
  return 0;
}

// A value in the field's bytes as the board stores it, and its reading.
struct Stored {
  std::vector<uint8_t> bytes;
  std::string value;
};

Stored Sample(const LayoutRow& row) {
  // The bytes are all different, so a swapped order shows, and each has its top bit set, so a
  // wrong signedness shows at every width. Numbers are stored low byte first.
  const uint8_t number[] = {0x81, 0x92, 0xA3, 0xB4};
  switch (row.kind) {
    case Kind::Byte:
      return {{0x81}, "129"};
    case Kind::Word:
      return {{number, number + 2}, "37505"};  // 0x9281
    case Kind::Integer:
      return {{number, number + 2}, "-28031"};  // 0x9281 as a signed word
    case Kind::Longint:
      return {{number, number + 4}, "-1264348543"};  // 0xB4A39281
    case Kind::Flag:
      return {{1}, "1"};
    case Kind::String: {
      std::string text;
      // A string of known room is filled to its last byte, which also tests the end of the field.
      // One of open length gets 20 characters. The letters start again after Z, so a text of 45
      // ends in S.
      size_t length = row.n ? row.n : 20;
      for (size_t i = 0; i < length; ++i) text += char('A' + i % 26);
      Stored s{{uint8_t(length)}, text};
      s.bytes.insert(s.bytes.end(), text.begin(), text.end());
      return s;
    }
  }
  return {};
}

// The bytes where two images differ, as offsets; empty when alike.
std::vector<size_t> Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  // Bytes beyond the shorter image are not compared, so both should have the same length; here
  // both start as copies of the same noise. Comparing offsets keeps a failure readable, where
  // comparing the images would involve thousands of bytes.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) at.push_back(i);
  return at;
}

TEST(BoardFileLayout, EveryFieldIsAtItsOffsetWithItsWidth) {
  EXPECT_EQ(ImageSize(kDrop), RecordSize(kDrop));
  EXPECT_EQ(ImageSize(kCfg), RecordSize(kCfg));
  EXPECT_EQ(ImageSize(kConf), RecordSize(kConf));
  EXPECT_EQ(ImageSize(kBbs), RecordSize(kBbs));
  // The seed goes up for each row, so every field meets different surroundings, yet each run
  // repeats the same bytes.
  uint32_t seed = 1;
  for (const LayoutRow& row : Layouts()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.field.image, row.image);
    EXPECT_EQ(row.field.kind, row.kind);
    Stored sample = Sample(row);
    const std::vector<uint8_t> noise = test::NoiseImage(RecordSize(row.image), ++seed);
    // This has to be an ASSERT: the copies below write at the row's offset and would run past the
    // vector if the row did not fit.
    ASSERT_LE(row.offset + sample.bytes.size(), noise.size());

    // Read: the board's bytes at the offset, the neighbours' noise around them.
    std::vector<uint8_t> image = noise;
    // The sample is placed by the table's offset, not by the descriptor, so a descriptor pointing
    // elsewhere reads noise and its value does not match.
    std::copy(sample.bytes.begin(), sample.bytes.end(), image.begin() + ptrdiff_t(row.offset));
    EXPECT_EQ(row.field.get(image.data()), sample.value);

    // Write: exactly the field's bytes change. A string too long for its
    // room is cut to it.
    image = noise;
    std::string written = sample.value;
    // The caller's name, for example, is written with 33 characters while the expected image holds
    // 30. One character too many would land on byte 31, the length byte of the location, and show
    // up as a difference. Open strings have no n to be cut to and are written as they are.
    if (row.kind == Kind::String && row.n) written += "xyz";
    row.field.set(image.data(), written);
    std::vector<uint8_t> expected = noise;
    std::copy(sample.bytes.begin(), sample.bytes.end(), expected.begin() + ptrdiff_t(row.offset));
    EXPECT_EQ(Differences(image, expected), std::vector<size_t>{});

    if (row.kind == Kind::Flag) {
      image[row.offset] = 0x5A;  // any other value than 0 is true
      EXPECT_EQ(row.field.get(image.data()), "1");
      row.field.set(image.data(), "0");
      // The expected image follows the change, so this comparison also shows that clearing a flag
      // stores exactly 0 and leaves its neighbours alone.
      expected[row.offset] = 0;
      EXPECT_EQ(Differences(image, expected), std::vector<size_t>{});
      EXPECT_EQ(row.field.get(image.data()), "0");
    }
  }
}

TEST(BoardFileLayout, StringsKeepToTheirRoom) {
  uint8_t image[kPceDoorSize];
  // The fill makes untouched bytes easy to recognise, and the descriptors take the buffer
  // directly, so no machine is needed.
  std::memset(image, 'z', sizeof image);
  image[0] = 200;  // damaged length byte: read no further than the field's room
  EXPECT_EQ(pcedoor::CallerName.Get(image).size(), 30u);
  EXPECT_EQ(pcedoor::CallerName.Get(image).Str(), std::string(30, 'z'));

  pcedoor::CallerName.Set(image, "Joe");
  // Only the length byte and the three letters are written, at offsets 0 to 3.
  EXPECT_EQ(image[0], 3);
  EXPECT_EQ(pcedoor::CallerName.Get(image), "Joe");
  EXPECT_EQ(image[4], 'z');  // the rest of the room is the board's

  pcedoor::CallerName.Set(image, std::string(40, 'A'));
  EXPECT_EQ(image[0], 30);
  EXPECT_EQ(image[31], 'z');  // the location's length byte survives
}

TEST(BoardFileLayout, ComputerTypeNameBeyondTheTableIsEmpty) {
  // The Set calls below take no image pointer and work on the program's own images, so the machine
  // is booted and the door state reset before the first of them.
  pc::Boot(0, nullptr, kNoEnv);
  ResetDoorState();
  for (size_t k = 0; k < express_cfg::kComputerTypeCount; ++k)
    express_cfg::ComputerTypeName(k).Set("Type " + std::to_string(k));
  struct Case {
    uint16_t type;
    // The cases sit on both sides of the table's end: 34 is the last of 35 entries, 35 the first
    // beyond it, and 0xFFFF the largest value the word can hold. Unchecked, that last one would
    // point to 1232 + 65535 * 16 = 1049792, far outside the 15211 bytes of the configuration.
    const char* name;
  } cases[] = {{0, "Type 0"}, {34, "Type 34"}, {35, ""}, {0xFFFF, ""}};
  for (const Case& c : cases) {
    // The lookup takes its index from this field of the drop file, so it has to be set before each
    // call.
    pcedoor::ComputerType.Set(c.type);
    EXPECT_EQ(express_cfg::CallerComputerTypeName(), c.name) << c.type;
  }
  // The checks above are EXPECTs, which let the test run on after a failure. An ASSERT there would
  // return early and leave the machine booted for later tests.
  pc::Shutdown();
}

}  // namespace
}  // namespace kit
