#include "kit/output/macros.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/output/colour_codes.h"
#include "kit/output/print.h"
#include "pc/console/console.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/machine.h"
#include "tests/kit/board_dir.h"

namespace kit {
namespace {

template <size_t Size>
void PutString(uint8_t (&image)[Size], size_t offset, std::string_view value) {
  image[offset] = uint8_t(value.size());
  std::memcpy(image + offset + 1, value.data(), value.size());
}
template <size_t Size>
void PutWord(uint8_t (&image)[Size], size_t offset, uint16_t value) {
  image[offset] = uint8_t(value);
  image[offset + 1] = uint8_t(value >> 8);
}
template <size_t Size>
void PutLongint(uint8_t (&image)[Size], size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
}

// A caller and board with a distinct value in every field the macros read,
// at the offsets of the board's own file layouts, and a board directory that
// starts without CONFER.CFG and BBS.DAT.
class MacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.Boot();
    SetBoardPath();
    pc::LocalTime t;
    t.Year = 1996, t.Month = 3, t.Day = 5, t.Hour = 9, t.Minute = 5, t.Second = 3;
    pc::MachineClock().SetManual(t);
    DoorState& d = Door();
    d.CarrierWatch = 0;  // a local session: @CLS@ prints without a port
    PutString(d.PceDoor, 0, "Joe Caller");
    PutString(d.PceDoor, 31, "Springfield");
    PutString(d.PceDoor, 78, "555-0100");
    PutString(d.PceDoor, 94, "21:14");
    PutString(d.PceDoor, 103, "03-01-96");
    PutWord(d.PceDoor, 1139, 11);
    PutWord(d.PceDoor, 1141, 22);
    PutWord(d.PceDoor, 1143, 110);
    PutWord(d.PceDoor, 1145, 3);
    PutWord(d.PceDoor, 1147, 1234);
    PutWord(d.PceDoor, 1149, 44);
    PutWord(d.PceDoor, 1151, 55);
    PutWord(d.PceDoor, 1153, 66);
    PutWord(d.PceDoor, 1155, 1);
    PutWord(d.PceDoor, 1159, 2);
    PutWord(d.PceDoor, 1161, 90);
    PutLongint(d.PceDoor, 1165, 1000000);
    PutLongint(d.PceDoor, 1173, 4000000000u);  // stored as a signed longint
    PutLongint(d.PceDoor, 1177, 777777);
    PutWord(d.PceDoor, 1260, 3300);
    PutWord(d.PceDoor, 1262, 2800);
    PutLongint(d.PceDoor, 1307, 38400);
    d.PceDoor[1315] = 7;
    d.PceDoor[1316] = 3;
    PutWord(d.PceDoor, 1317, uint16_t(-5));
    PutString(d.BoardConfig, 501, "The Board");
    PutString(d.BoardConfig, 532, "Sam Sysop");
    PutString(d.BoardConfig, 1232 + 16 * 2, "AT Clone");
    PutString(d.BoardConfig, 5271, "Shelbyville");
    PutString(d.ConferenceRec, 0, "Main Board");
    d.LocalMode = 0;
  }
  void TearDown() override { pc::Shutdown(); }

  test::BoardDir board_{"macros"};

  static std::string Expand(std::string_view in) {
    Text t(in);
    ExpandMacros(t);
    return t.Str();
  }
};

struct Row {
  const char* in;
  const char* out;
};

TEST_F(MacrosTest, EveryMacroGivesItsValue) {
  const Row rows[] = {
      {"@USERNAME@", "Joe Caller"},
      {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "The Board"},
      {"@SYSOP@", "Sam Sysop"},
      {"@BBSLOCATION@", "Shelbyville"},
      {"@KITVERSION@", "2.67"},
      {"@SECLEVELS@", "110"},
      {"@PHONENR@", "555-0100"},
      {"@LASTTIME@", "21:14"},
      {"@LASTDATE@", "03-01-96"},
      {"@LASTCONF@", "3"},
      {"@MPOSTED@", "11"},
      {"@MRECIVED@", "22"},
      {"@UPS@", "44"},
      {"@DOWNS@", "55"},
      {"@RATIO@", "66"},
      {"@RATIOTYPE@", "files only"},
      {"@COMPUTERTYPE@", "AT Clone"},
      {"@TIMEDAY@", "90"},
      {"@TOPUPCPS@", "3300"},
      {"@TOPDOWNCPS@", "2800"},
      {"@DOWNBDAY@", "1000000"},
      {"@UPK@", "-294967296"},
      {"@DOWNK@", "777777"},
      {"@CALLS@", "1234"},
      {"@TIMELEFT@", "-5"},
      {"@DATE@", "Tue 1996-03-05"},
      {"@TIME@", "9:05:03"},
      {"@NODENR@", "3"},
      {"@BAUD@", "38400"},
      {"@MOREOFF@", ""},
      {"@MOREON@", ""},
      {"@CLREOL@", "\033[0K"},
      {"Hello @username@!", "Hello Joe Caller!"},
      {"@UsErNaMe@", "Joe Caller"},
      {"@calls@ calls", "1234 calls"},
  };
  for (const Row& r : rows) EXPECT_EQ(Expand(r.in), r.out) << r.in;
}

TEST_F(MacrosTest, RatioTypesByName) {
  const Row rows[] = {{"0", "files+bytes"}, {"1", "files only"}, {"2", "bytes only"},
                      {"3", "disabled"},    {"4", ""},           {"65535", ""}};
  for (const Row& r : rows) {
    PutWord(Door().PceDoor, 1155, uint16_t(std::stoi(r.in)));
    EXPECT_EQ(Expand("[@RATIOTYPE@]"), std::string("[") + r.out + "]") << r.in;
  }
}

TEST_F(MacrosTest, ComputerTypeBeyondTheConfigurationIsEmpty) {
  PutWord(Door().PceDoor, 1159, 0xFFFF);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
}

TEST_F(MacrosTest, BaudInLocalMode) {
  Door().LocalMode = 1;
  EXPECT_EQ(Expand("@BAUD@ baud"), "Local baud");
}

TEST_F(MacrosTest, ValuesAreReadWhenExpanded) {
  EXPECT_EQ(Expand("@SECLEVELS@ @TIME@"), "110 9:05:03");
  PutWord(Door().PceDoor, 1143, 255);
  pc::MachineClock().Advance(int64_t(3600 + 60) * 1'000'000'000);
  EXPECT_EQ(Expand("@SECLEVELS@ @TIME@"), "255 10:06:03");
}

TEST_F(MacrosTest, UnknownNamesStopTheExpansion) {
  const Row rows[] = {
      {"@UNKNOWN@ @USERNAME@", "@UNKNOWN@ @USERNAME@"},
      {"@USERNAME@ @UNKNOWN@ @CALLS@", "Joe Caller @UNKNOWN@ @CALLS@"},
      {"@X0F@USERNAME@", "@X0F@USERNAME@"},
      {"me@home @USERNAME@", "me@home @USERNAME@"},
      {"@@USERNAME@", "@@USERNAME@"},
      {"trailing @", "trailing @"},
      {"@USERNAME", "@USERNAME"},
      // A name of 21 characters or more is never a macro.
      {"@ABCDEFGHIJKLMNOPQRSTU@ @CALLS@", "@ABCDEFGHIJKLMNOPQRSTU@ @CALLS@"},
      // @CLREOL@ counts once, in upper case; the rest are unknown names.
      {"a@CLREOL@b@CLREOL@ @CALLS@", "a\033[0Kb@CLREOL@ @CALLS@"},
      {"@clreol@ @CALLS@", "@clreol@ @CALLS@"},
      {"@CALLS@@CLREOL@", "1234\033[0K"},
  };
  for (const Row& r : rows) EXPECT_EQ(Expand(r.in), r.out) << r.in;
}

TEST_F(MacrosTest, TheWholeTailSurvivesWhateverTheNameLength) {
  PutString(Door().PceDoor, 0, std::string(30, 'N'));
  EXPECT_EQ(Expand("@USERNAME@, welcome back"), std::string(30, 'N') + ", welcome back");
  PutString(Door().PceDoor, 0, "");
  EXPECT_EQ(Expand("@USERNAME@, welcome back"), ", welcome back");
}

TEST_F(MacrosTest, ControlMacrosLeaveNothingBehind) {
  EXPECT_EQ(Expand("Line @CLS@text"), "Line text");
  EXPECT_EQ(Expand("@MOREOFF@a@MOREON@b"), "ab");
}

// Row `row` (1-based) of the colour text screen, trailing blanks dropped.
std::string ScreenRow(int row) {
  std::string text;
  for (int col = 0; col < 80; ++col)
    text += char(pc::Mem().Byte(0xB800, uint16_t((row - 1) * 160 + col * 2)));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(MacrosTest, ClearScreenHappensBeforeTheTextGoesOut) {
  DoorState& d = Door();
  d.LocalMode = 1;
  d.CarrierWatch = 0;
  pc::console::GotoXY(1, 5);
  pc::console::Write("old text");
  pc::console::GotoXY(10, 2);
  Print("Line @CLS@text");
  EXPECT_EQ(ScreenRow(5), "");
  EXPECT_EQ(ScreenRow(1), "Line text");
}

TEST_F(MacrosTest, ValuesWithCodeCharactersReachTheCallerUnchanged) {
  const Row names[] = {
      {"Joe@Home", "Hi Joe@Home, @CALLS@ calls"},  // the rescan stops at "@Home"
      {"|07Joe|", "Hi |07Joe|, 1234 calls"},       // pipes are not translated here
      {"@X0FJoe", "Hi @X0FJoe, @CALLS@ calls"},      {"Joe @", "Hi Joe @, @CALLS@ calls"},
      {"Joe@Sysop@", "Hi JoeSam Sysop, 1234 calls"},  // "@Sysop@" forms a macro
  };
  for (const Row& r : names) {
    PutString(Door().PceDoor, 0, r.in);
    EXPECT_EQ(Expand("Hi @USERNAME@, @CALLS@ calls"), r.out) << r.in;
  }
  // An @X code inside a value still takes effect in the colour step.
  Door().AnsiOn = 1;
  PutString(Door().PceDoor, 0, "@X0FJoe");
  Text t("Hi @USERNAME@");
  ExpandMacros(t);
  TranslateColourCodes(t);
  EXPECT_EQ(t, "Hi \033[0m\033[1;37mJoe");
}

TEST_F(MacrosTest, SelfExpandingValuesEnd) {
  // A name that is its own macro comes out as the name.
  PutString(Door().PceDoor, 0, "@USERNAME@");
  EXPECT_EQ(Expand("Hello @USERNAME@!"), "Hello @USERNAME@!");

  // Two values that name each other: the text ends as one of them.
  PutString(Door().PceDoor, 0, "@LOCATION@");
  PutString(Door().PceDoor, 31, "@USERNAME@");
  std::string out = Expand("Hi @USERNAME@ there");
  EXPECT_TRUE(out == "Hi @USERNAME@ there" || out == "Hi @LOCATION@ there") << out;

  // A value that grows every pass fills the text to its limit and stops.
  PutString(Door().PceDoor, 0, "@USERNAME@@USERNAME@");
  std::string repeated;
  while (repeated.size() < 255) repeated += "@USERNAME@";
  EXPECT_EQ(Expand("@USERNAME@"), repeated.substr(0, 255));

  // Clearing the screen from a self-naming value ends too.
  PutString(Door().PceDoor, 0, "@CLS@@USERNAME@");
  out = Expand("x@USERNAME@y");
  EXPECT_TRUE(out == "x@USERNAME@y" || out == "x@CLS@@USERNAME@y") << out;
}

TEST_F(MacrosTest, TextsAtTheLengthLimit) {
  std::string pad(245, '.');
  ASSERT_EQ((pad + "@USERNAME@").size(), 255u);
  EXPECT_EQ(Expand(pad + "@USERNAME@"), pad + "Joe Caller");
  PutString(Door().PceDoor, 0, std::string(30, 'N'));
  EXPECT_EQ(Expand(pad + "@USERNAME@"), (pad + std::string(30, 'N')).substr(0, 255));
  // A long value in front pushes the tail out at 255.
  std::string tail(240, 't');
  EXPECT_EQ(Expand("@USERNAME@" + tail), (std::string(30, 'N') + tail).substr(0, 255));
  // A macro cut off by the limit has no closing "@" and is left alone.
  std::string cut(250, '.');
  EXPECT_EQ(Expand(cut + "@USERNAME@"), cut + "@USER");
}

TEST_F(MacrosTest, ConferenceNameWithoutConferenceFile) {
  // No CONFER.CFG on the board: the name last read stays, the message base
  // directory says there is none.
  EXPECT_EQ(Expand("@CONFNAME@"), "Main Board");
  EXPECT_EQ(Door().MsgBaseDir, "NODIR");
  // Conferences above 200 read nothing and leave the directory alone.
  Door().MsgBaseDir = "C:\\PCE\\MSG\\";
  Door().PceDoor[1315] = 201;
  EXPECT_EQ(Expand("@CONFNAME@"), "Main Board");
  EXPECT_EQ(Door().MsgBaseDir, "C:\\PCE\\MSG\\");
}

TEST_F(MacrosTest, ConferenceNameFromTheConferenceFile) {
  uint8_t records[3][718] = {};
  PutString(records[0], 0, "Main");
  PutString(records[2], 0, "Games");
  PutString(records[2], 17, "C:\\PCE\\GAMES\\");
  records[2][691] = 1;  // has a message base
  std::vector<uint8_t> file(&records[0][0], &records[0][0] + sizeof records);
  board_.Put("CONFER.CFG", file);

  Door().PceDoor[1315] = 3;
  EXPECT_EQ(Expand("In @CONFNAME@ now"), "In Games now");
  EXPECT_EQ(Door().MsgBaseDir, "C:\\PCE\\GAMES\\MSGBASE\\");
  Door().PceDoor[1315] = 1;
  EXPECT_EQ(Expand("In @CONFNAME@ now"), "In Main now");
  EXPECT_EQ(Door().MsgBaseDir, "NODIR");
}

TEST_F(MacrosTest, CallCountersAreReadAtEachExpansion) {
  std::vector<uint8_t> counters(139);
  auto put = [&](uint32_t total, uint16_t today) {
    for (int i = 0; i < 4; ++i) counters[i] = uint8_t(total >> (8 * i));
    counters[17] = uint8_t(today);
    counters[18] = uint8_t(today >> 8);
    board_.Put("BBS.DAT", counters);
  };
  put(123456, 42);
  EXPECT_EQ(Expand("@TOTALSCALLS@ calls, @TODAYCALLS@ today"), "123456 calls, 42 today");
  put(123457, 43);
  EXPECT_EQ(Expand("@TOTALSCALLS@ calls, @TODAYCALLS@ today"), "123457 calls, 43 today");
}

TEST_F(MacrosTest, CallCountersWithoutBbsDatShowNothingAndGoOn) {
  EXPECT_EQ(Expand("[@TOTALSCALLS@][@TODAYCALLS@] @CALLS@"), "[][] 1234");
}

}  // namespace
}  // namespace kit
