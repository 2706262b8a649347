#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kit/core/board_files.h"
#include "pc/machine.h"

namespace kit {
namespace {

char* kNoEnv[] = {nullptr};

struct Span {
  const char* name;
  size_t offset, size;
};

template <BoardImage I, typename T>
Span Of(const char* name, NumberField<I, T> f) {
  return {name, f.Offset, sizeof(T)};
}
template <BoardImage I>
Span Of(const char* name, FlagField<I> f) {
  return {name, f.Offset, 1};
}
template <BoardImage I>
Span Of(const char* name, StringField<I> f) {
  return {name, f.Offset, f.Max + 1};
}

// The fields of one image must neither overlap nor run past its end: an
// offset typed wrong shows up here as a clash with a neighbour.
void ExpectDisjoint(std::vector<Span> spans, size_t image_size) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.offset < b.offset; });
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_LE(spans[i].offset + spans[i].size, image_size) << spans[i].name;
    if (i + 1 < spans.size()) {
      EXPECT_LE(spans[i].offset + spans[i].size, spans[i + 1].offset)
          << spans[i].name << " runs into " << spans[i + 1].name;
    }
  }
}

TEST(BoardFileLayout, DropFileFieldsAreDisjoint) {
  using namespace pcedoor;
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
  for (size_t k = 0; k < kComputerTypeCount; ++k)
    spans.push_back(Of("ComputerTypeName", ComputerTypeName(k)));
  ExpectDisjoint(spans, kBoardConfigSize);
  // The strings of open length stay inside the image at their longest.
  EXPECT_LE(SysopName.Offset + 256, ComputerTypeName(0).Offset);
  EXPECT_LE(BoardLocation.Offset + 256, kBoardConfigSize);
  ExpectDisjoint({Of("ConferenceName", confer_cfg::ConferenceName),
                  Of("ConferenceDirectory", confer_cfg::ConferenceDirectory),
                  Of("HasMessageBase", confer_cfg::HasMessageBase)},
                 kConferenceRecSize);
  ExpectDisjoint({Of("TotalCalls", bbs_dat::TotalCalls), Of("CallsToday", bbs_dat::CallsToday)},
                 kBbsDatSize);
}

TEST(BoardFileLayout, NumbersAreLittleEndianOfTheirWidth) {
  uint8_t image[kPceDoorSize];
  std::memset(image, 0xEE, sizeof image);
  const uint8_t speed[] = {0x80, 0x25, 0x00, 0x00};  // 9600
  std::memcpy(image + 1307, speed, 4);
  image[1317] = 0xF6;  // -10 minutes
  image[1318] = 0xFF;
  image[1143] = 0x2C;  // security 300
  image[1144] = 0x01;
  image[1306] = 2;
  EXPECT_EQ(pcedoor::ConnectionSpeed.Get(image), 9600);
  EXPECT_EQ(pcedoor::MinutesLeftField.Get(image), -10);
  EXPECT_EQ(pcedoor::SecurityLevel.Get(image), 300);
  EXPECT_EQ(pcedoor::ComPortNumber.Get(image), 2);

  pcedoor::MinutesLeftField.Set(image, 1450);  // 0x05AA
  EXPECT_EQ(image[1317], 0xAA);
  EXPECT_EQ(image[1318], 0x05);
  EXPECT_EQ(image[1316], 0xEE);  // neighbours untouched
  EXPECT_EQ(image[1319], 0xEE);
  pcedoor::ByteCredits.Set(image, -2);
  EXPECT_EQ(image[1264], 0xFE);
  EXPECT_EQ(image[1267], 0xFF);
  EXPECT_EQ(image[1268], 0xEE);
}

TEST(BoardFileLayout, StringsKeepToTheirRoom) {
  uint8_t image[kPceDoorSize];
  std::memset(image, 'z', sizeof image);
  image[0] = 200;  // damaged length byte: read no further than the field's room
  EXPECT_EQ(pcedoor::CallerName.Get(image).size(), 30u);
  EXPECT_EQ(pcedoor::CallerName.Get(image).Str(), std::string(30, 'z'));

  pcedoor::CallerName.Set(image, "Joe");
  EXPECT_EQ(image[0], 3);
  EXPECT_EQ(pcedoor::CallerName.Get(image), "Joe");
  EXPECT_EQ(image[4], 'z');  // the rest of the room is the board's

  pcedoor::CallerName.Set(image, std::string(40, 'A'));
  EXPECT_EQ(image[0], 30);
  EXPECT_EQ(image[31], 'z');  // the location's length byte survives
}

TEST(BoardFileLayout, ComputerTypeNameBeyondTheTableIsEmpty) {
  pc::Boot(0, nullptr, kNoEnv);
  ResetDoorState();
  for (size_t k = 0; k < express_cfg::kComputerTypeCount; ++k)
    express_cfg::ComputerTypeName(k).Set("Type " + std::to_string(k));
  struct Case {
    uint16_t type;
    const char* name;
  } cases[] = {{0, "Type 0"}, {34, "Type 34"}, {35, ""}, {0xFFFF, ""}};
  for (const Case& c : cases) {
    pcedoor::ComputerType.Set(c.type);
    EXPECT_EQ(express_cfg::CallerComputerTypeName(), c.name) << c.type;
  }
  pc::Shutdown();
}

}  // namespace
}  // namespace kit
