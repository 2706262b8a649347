// The sysop's status bar as the adapter holds it: characters and attributes
// of the top two rows in video memory, the door's window below it, the
// cursor, the markers, the monochrome colours and the line-mode switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/status_bar.h"
#include "pc/console/console.h"
#include "pc/console/video.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/machine.h"
#include "support/format.h"
#include "support/local_ansi.h"
#include "tests/kit/screen_cells.h"

namespace kit {
namespace {

namespace con = pc::console;
using namespace screen;

// Boots a fresh machine for each test, with the clock stopped and the door in local mode, so the
// bar can be read back from video memory without a caller on the line.
class StatusBar : public ::testing::Test {
 protected:
  void SetUp() override {
    static char console[] = "DOORPC_CONSOLE=none";
    static char* env[] = {console, nullptr};
    static char name[] = "DOOR";
    static char* argv[] = {name, nullptr};
    pc::Boot(1, argv, env);
    // The clock stands at 12:10. With a start at 12:00 and 55 minutes allowed, 55 - 10 gives the
    // 45 that page 2 shows, however long the test itself runs.
    pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 12, 10, 0, 0});
    ResetDoorState();
    // A highlight left on would make the first caret of the next drawing end it instead of
    // starting it, and the expected colours would come out swapped.
    BarHighlightOn() = false;
    DoorState& d = Door();
    d.LocalMode = 1;
    d.CarrierWatch = 0;
    d.StartHour = 12;
    d.StartMinute = 0;
    d.MinutesAllowed = 55;  // 45 left
  }
  // The stopped clock goes back to host time here, so that the fixed date does not reach tests
  // that run later in the same process.
  void TearDown() override {
    pc::MachineClock().SetHostTime();
    pc::Shutdown();
  }
};

// A bar page as the bar code receives it. The carets switch the highlight and take no column, so a
// line here is longer than what stands on the screen.
struct PageText {
  uint8_t n;
  std::string line1, line2;
};

// The parentheses matter: with braces the compiler would try to build the string from a list of
// characters instead of a count.
std::string Spaces(size_t n) {
  return std::string(n, ' ');
}

// A caller with a figure in every field, so that each page shows all of them.
void FillCallerRecord() {
  pcedoor::CallerName.Set("Ann Lee");
  pcedoor::CallerLocation.Set("Oslo");
  pcedoor::SysopComment.Set("Pays in cookies");
  pcedoor::SecurityLevel.Set(120);
  pcedoor::Uploads.Set(12);
  // Megabytes on page 2 are whole millions, cut and not rounded: 3500000 shows as 3, and 12000000
  // shows as 12, where units of 1048576 would give 11.
  pcedoor::BytesUploaded.Set(3500000);
  pcedoor::MessagesPosted.Set(321);
  pcedoor::NumberOfCalls.Set(42);
  pcedoor::Downloads.Set(7);
  pcedoor::BytesDownloaded.Set(12000000);
  pcedoor::MessagesReceived.Set(9);
  pcedoor::WeekBytesUploaded.Set(123456);
  pcedoor::MonthBytesUploaded.Set(2345678);
  pcedoor::ByteCredits.Set(99999);
  pcedoor::WeekBytesDownloaded.Set(4567);
  pcedoor::MonthBytesDownloaded.Set(89012);
  pcedoor::FileCredits.Set(300);
  pcedoor::ConnectionSpeed.Set(19200);
  pcedoor::TopUploadCps.Set(1650);
  pcedoor::LastCallDate.Set("03-04-96");
  pcedoor::FirstCallDate.Set("01-01-95");
  pcedoor::LockedSpeed.Set(38400);
  pcedoor::TopDownloadCps.Set(1700);
  pcedoor::LastCallTime.Set("21:30");
  pcedoor::BirthDate.Set("07-07-70");
}

// Compares characters and attributes of both full rows, so a remnant of the page drawn before
// shows up as well. The first pass puts the bar up and the later ones switch pages.
TEST_F(StatusBar, EveryPageShowsItsText) {
  FillCallerRecord();
  Door().BarTitle = " ^Cyclone^ for the board";
  const PageText pages[] = {
      {1, " User [^Ann Lee" + Spaces(23) + "^][^Oslo" + Spaces(26) + "^]  Vip [ ]",
       " Comment [^Pays in cookies" + Spaces(30) + "^]  Help F5-F8   Chat [ ]"},
      {2, " LvL [^120^] UL(#/Mb) [^   12^/^    3^] Posted  [^  321^] Calls [^   42^]",
       " Min [^ 45^] DL(#/Mb) [^    7^/^   12^] Recived [^    9^] Kill User [ ]"},
      {3, " UL Week [^     123456^]      UL Month [^    2345678^]      Byte Cred [^      99999^]",
       " DL Week [^       4567^]      DL Month [^      89012^]      File Cred [^        300^]"},
      {4, " Baud rate  [^19200^] Top UL CPS [^1650^] Lastdate [^03-04-96^] First date [^01-01-95^]",
       " Lock rate [^ 38400^] Top DL CPS [^1700^] Lasttime [^21:30^] Birthdate  [^07-07-70^]"},
      {5, " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
       "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
      {6, " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
       "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
      {7, " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
       "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
      {8, " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
       " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
      {9, " ^Cyclone^ for the board",
       "\xC4\xC4 [ ^VARNOK^ door kit v2.67 - doors that stay up ] \xC4\xC4"},
  };
  for (const PageText& p : pages) {
    ShowBarPage(p.n);
    bool on = false;
    EXPECT_EQ(Row(1), BarRow(p.line1, on)) << "page " << int(p.n);
    EXPECT_EQ(Row(2), BarRow(p.line2, on)) << "page " << int(p.n);
    EXPECT_FALSE(BarHighlightOn());
    EXPECT_EQ(Door().BarPage, p.n);
    EXPECT_EQ(Door().BarShown, 1);
  }
}

// A place for the door's cursor. The window used is 66 columns by 15 rows, so 66,15 is its bottom
// right corner, where a stray character would scroll the window.
struct SwitchCase {
  int column, row;  // the door's cursor, window-relative
};

// A page switch while the bar is up redraws the two rows only: the door's
// own window (here not the one the bar made) and its cursor stay.
TEST_F(StatusBar, SwitchingPagesLeavesTheDoorsCursorAndWindow) {
  FillCallerRecord();
  ShowBarPage(9);
  con::Window(5, 6, 70, 20);
  const SwitchCase cases[] = {{1, 1}, {12, 7}, {66, 15}, {3, 2}};
  // Besides going forward, the order draws page 9 twice in a row and then jumps back, so redrawing
  // the same page and replacing it by an earlier one are both covered.
  const uint8_t order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 3, 1};
  for (const SwitchCase& c : cases) {
    con::GotoXY(c.column, c.row);
    // Yellow on blue is none of the bar's colours, so an attribute that the bar failed to put back
    // cannot pass unnoticed.
    con::SetTextAttr(0x1E);
    for (uint8_t n : order) {
      SCOPED_TRACE(::testing::Message()
                   << "page " << int(n) << ", cursor " << c.column << "," << c.row);
      ShowBarPage(n);
      EXPECT_EQ(WindowNow(), "5,6,70,20");
      EXPECT_EQ(con::WhereX(), c.column);
      EXPECT_EQ(con::WhereY(), c.row);
      EXPECT_EQ(con::TextAttr(), 0x1E);
    }
  }
  // The door's next character lands where its cursor stood.
  con::GotoXY(4, 3);
  PrintLine("x");
  // The window starts at column 5, row 6, so position 4,3 in it is 5 + 4 - 1 = 8 across and 6 + 3
  // - 1 = 8 down.
  EXPECT_EQ(CellAt(8, 8).ch, 'x');
}

struct CallerCase {
  std::string name, location;
  std::string name_field, location_field;  // 30 columns each
};

// Both fields keep their 30 columns whatever the text: short text is filled with blanks, 32 and 33
// characters are cut, and empty text leaves blanks. The brackets and the markers behind them
// therefore never move.
TEST_F(StatusBar, CallerNamesFillThirtyColumns) {
  const CallerCase cases[] = {
      {"Ann Lee", "Oslo", "Ann Lee" + std::string(23, ' '), "Oslo" + std::string(26, ' ')},
      {"Bartholomew Fitzgerald-Underhill", "Llanfairpwllgwyngyll-Gogerychwyrn",
       "Bartholomew Fitzgerald-Underhi", "Llanfairpwllgwyngyll-Gogerychw"},
      {"", "", std::string(30, ' '), std::string(30, ' ')},
  };
  for (const CallerCase& c : cases) {
    SCOPED_TRACE(c.name);
    pcedoor::CallerName.Set(c.name);
    pcedoor::CallerLocation.Set(c.location);
    ShowBarPage(1);
    std::string row = RowText(1);
    EXPECT_EQ(row.substr(0, 7), " User [");
    // Offsets into the row count from 0 and CellAt counts from 1: the name at offsets 7 to 36
    // fills columns 8 to 37, with the closing bracket in column 38.
    EXPECT_EQ(row.substr(7, 30), c.name_field);
    EXPECT_EQ(CellAt(38, 1), (Cell{']', kPlain}));
    EXPECT_EQ(CellAt(39, 1), (Cell{'[', kPlain}));
    EXPECT_EQ(row.substr(39, 30), c.location_field);
    EXPECT_EQ(row.substr(69, 10), "]  Vip [ ]");
    for (int column = 8; column <= 37; ++column) EXPECT_EQ(CellAt(column, 1).attr, kBright);
    EXPECT_EQ(RowText(2).substr(55, 24), "]  Help F5-F8   Chat [ ]");
  }
}

// One marker and the place where its page draws it. The attribute is blink (0x80), the low three
// bits of the background shifted left by 4, and the marker's colour: background 3 with light green
// gives 0x80 + 0x30 + 0x0A = 0xBA.
struct MarkerCase {
  const char* what;
  uint8_t page;
  pcedoor::Flag flag;
  int column, row;
  uint8_t back;  // BarBackColour
  uint8_t attr;  // of the marker
};

TEST_F(StatusBar, MarkersBlinkInTheirBrackets) {
  const MarkerCase cases[] = {
      {"VIP", 1, pcedoor::Vip, 78, 1, 15, 0xFA},             // blinking light green
      {"chat", 1, pcedoor::ChatRequested, 78, 2, 15, 0xFC},  // blinking light red
      {"kill", 2, pcedoor::KillUser, 62, 2, 15, 0xFC},
      {"VIP on cyan", 1, pcedoor::Vip, 78, 1, 3, 0xBA},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The flags outlast a case, so the one set by the previous case has to go before the empty
    // brackets can be checked.
    for (pcedoor::Flag f : {pcedoor::Vip, pcedoor::ChatRequested, pcedoor::KillUser}) f.Set(false);
    Door().BarBackColour = c.back;
    uint8_t plain = uint8_t((c.back & 7) << 4);
    ShowBarPage(c.page);
    EXPECT_EQ(CellAt(c.column - 1, c.row), (Cell{'[', plain}));
    EXPECT_EQ(CellAt(c.column, c.row), (Cell{' ', plain}));
    EXPECT_EQ(CellAt(c.column + 1, c.row), (Cell{']', plain}));
    c.flag.Set(true);
    // The page is already up; drawing it again is what brings the changed flag to the screen.
    ShowBarPage(c.page);
    EXPECT_EQ(CellAt(c.column, c.row), (Cell{'\x04', c.attr}));
    EXPECT_EQ(CellAt(c.column + 1, c.row), (Cell{']', plain}));
    EXPECT_EQ(Door().BarPage, c.page);
  }
  // A page without the marker does not show the flag.
  ShowBarPage(2);
  // The last case left the VIP flag set, so the blank here comes from page 2 having no such marker
  // and not from a cleared flag.
  EXPECT_EQ(CellAt(78, 1).ch, ' ');
}

TEST_F(StatusBar, HighlightCarriesOverLinesAndDrawings) {
  ShowBar("A^B", "C");
  bool on = false;
  EXPECT_EQ(Row(1), BarRow("A^B", on));
  EXPECT_EQ(Row(2), BarRow("C", on, kBright));
  EXPECT_TRUE(BarHighlightOn());
  // The next drawing starts in plain colours, but its first caret ends the
  // highlight left over from the last one.
  ShowBar("D^E", "F");
  EXPECT_EQ(CellAt(1, 1), (Cell{'D', kPlain}));
  EXPECT_EQ(CellAt(2, 1), (Cell{'E', kPlain}));
  EXPECT_EQ(CellAt(1, 2), (Cell{'F', kPlain}));
  EXPECT_FALSE(BarHighlightOn());
}

TEST_F(StatusBar, AboutPageShowsTheTitleAndTheKit) {
  Door().BarTitle = "^Cyclone^ door 1.0";
  ShowBarPage(9);
  bool on = false;
  EXPECT_EQ(Row(1), BarRow("^Cyclone^ door 1.0", on));
  std::string row = RowText(2);
  // The row is 80 cells wide; cutting the trailing blanks lets the frame at the end of the text be
  // checked without knowing its length.
  std::string line = row.substr(0, row.find_last_not_of(' ') + 1);
  EXPECT_EQ(line.substr(0, 4), "\xC4\xC4 [");
  EXPECT_EQ(line.substr(line.size() - 4), "] \xC4\xC4");
  size_t kit = line.find("VARNOK");
  // Stops the test when the name is missing, because the columns below are worked out from its
  // position.
  ASSERT_NE(kit, std::string::npos);
  // The position found counts from 0, so letter i stands in column kit + i + 1. Columns kit and
  // kit + 7 are the neighbours on either side, which must be plain.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(CellAt(int(kit + i + 1), 2).attr, kBright);
  EXPECT_EQ(CellAt(int(kit), 2).attr, kPlain);
  EXPECT_EQ(CellAt(int(kit + 7), 2).attr, kPlain);
  EXPECT_NE(line.find("2.67"), std::string::npos);
  EXPECT_EQ(Door().BarPage, 9);
}

TEST_F(StatusBar, FiguresStandRightAlignedInTheirFields) {
  pcedoor::SecurityLevel.Set(7);
  pcedoor::Uploads.Set(12);
  // One byte short of three million still shows as 2. The 65535 below fills its five columns
  // completely, leaving no blank in front.
  pcedoor::BytesUploaded.Set(2999999);
  pcedoor::Downloads.Set(65535);
  ShowBarPage(2);
  EXPECT_EQ(RowText(1).substr(0, 33), " LvL [  7] UL(#/Mb) [   12/    2]");
  EXPECT_EQ(RowText(2).substr(0, 33), " Min [ 45] DL(#/Mb) [65535/    0]");
  EXPECT_EQ(RowText(2).substr(48, 15), "] Kill User [ ]");

  // Read as a signed 16-bit number, 0xFFFE is 65534 - 65536 = -2, and it is padded to 11 columns
  // like the other figures of the page.
  pcedoor::FileCredits.Set(0xFFFE);  // a signed figure
  pcedoor::MonthBytesDownloaded.Set(-5);
  ShowBarPage(3);
  std::string row = RowText(2);
  EXPECT_NE(row.find("File Cred [         -2]"), std::string::npos);
  EXPECT_NE(row.find("[         -5]"), std::string::npos);
}

// Where the cursor stands before the bar comes up and the physical row it must have afterwards.
// Rows 1 and 2 belong to the bar, so a cursor there is moved down to row 3.
struct CursorCase {
  int column, row;  // before the bar
  int shown_row;    // physical row with the bar shown
};

TEST_F(StatusBar, ShowingAndHidingKeepTheDoorsScreen) {
  SetCursorShape('B');  // the sysop's cursor stays as chosen
  const uint16_t kBlockCursor = pc::BdaWord(pc::bda::kCursorShape);
  ASSERT_EQ(kBlockCursor, 0x0007);
  const CursorCase cases[] = {{5, 10, 10}, {80, 25, 25}, {1, 3, 3}, {7, 1, 3}, {9, 2, 3}};
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cursor at " << c.column << "," << c.row);
    ShowBarPage(10);
    con::GotoXY(c.column, c.row);
    con::SetTextAttr(0x1E);
    ShowBarPage(5);
    EXPECT_EQ(pc::BdaWord(pc::bda::kCursorShape), kBlockCursor);
    EXPECT_EQ(Door().BarShown, 1);
    EXPECT_EQ(WindowNow(), "1,3,80,25");
    EXPECT_EQ(Cursor(), (Where{c.column, c.shown_row}));
    EXPECT_EQ(con::TextAttr(), 0x1E);

    ShowBarPage(10);
    EXPECT_EQ(Door().BarShown, 0);
    // Hiding the bar keeps the number of the page shown last; 10 itself is not stored as a page.
    EXPECT_EQ(Door().BarPage, 5);
    EXPECT_EQ(WindowNow(), "1,1,80,25");
    // The cursor stays where the bar put it: one that was pushed from row 1 to row 3 does not go
    // back up when the bar goes.
    EXPECT_EQ(Cursor(), (Where{c.column, c.shown_row}));
    EXPECT_EQ(con::TextAttr(), 0x1E);
    EXPECT_EQ(pc::BdaWord(pc::bda::kCursorShape), kBlockCursor);
    // The freed rows are blanked in the door's current attribute, here 0x1E, so no grey strip of
    // the bar remains.
    for (int row = 1; row <= 2; ++row)
      EXPECT_EQ(Row(row), std::vector<Cell>(80, Cell{' ', 0x1E})) << "row " << row;
  }
}

TEST_F(StatusBar, WithoutTheBarF10AndOtherNumbersDoNothing) {
  con::SetTextAttr(0x2F);
  con::Write("the door's own first line");
  con::GotoXY(1, 2);
  con::Write("and its second");
  con::GotoXY(12, 7);
  // Page 4 is set by hand without drawing it, so a number wrongly taken as a page would show up in
  // this field.
  Door().BarPage = 4;
  std::vector<uint8_t> before = VideoBytes();
  for (uint8_t n : {10, 0, 11, 255}) {
    ShowBarPage(n);
    EXPECT_EQ(VideoBytes(), before) << int(n);
    EXPECT_EQ(Door().BarShown, 0);
    EXPECT_EQ(Door().BarPage, 4);
    EXPECT_EQ(WindowNow(), "1,1,80,25");
    EXPECT_EQ(Cursor(), (Where{12, 7}));
  }
}

TEST_F(StatusBar, TheDoorsOutputNeverScrollsTheBar) {
  ShowBarPage(7);
  std::vector<Cell> row1 = Row(1), row2 = Row(2);
  for (int i = 1; i <= 60; ++i) PrintLine("line " + NumberText(i, 0));
  EXPECT_EQ(Row(1), row1);
  EXPECT_EQ(Row(2), row2);
  EXPECT_EQ(RowText(24).substr(0, 8), "line 60 ");
  Print("\033[2J");  // the caller's clear screen clears the window only
  EXPECT_EQ(Row(1), row1);
  EXPECT_EQ(RowText(3), std::string(80, ' '));
}

// Positions are physical, 1-based screen positions, not relative to the door's window. The cases
// lie on both sides of each limit: rows 1 to 2, columns 1 to 80.
struct PutCase {
  int column, row;
  bool drawn;
};

TEST_F(StatusBar, PutTextOnlyWritesOnTheBarsRows) {
  const PutCase cases[] = {{1, 3, false},   {81, 1, false}, {0, 1, false}, {1, 0, false},
                           {40, 25, false}, {1, 1, true},   {80, 2, true}, {30, 2, true}};
  ShowBarPage(5);
  con::GotoXY(4, 6);
  con::SetTextAttr(0x2F);
  for (const PutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.column << "," << c.row);
    std::vector<uint8_t> before = VideoBytes();
    BarPutText(14, 1, uint8_t(c.column), uint8_t(c.row), "^Z");
    if (c.drawn) {
      // The caret is drawn like any other character, since this call has no highlighting. Colour
      // 14 on 1 gives attribute 1 * 16 + 14 = 0x1E.
      EXPECT_EQ(CellAt(c.column, c.row), (Cell{'^', 0x1E}));
    } else {
      EXPECT_EQ(VideoBytes(), before);
    }
    // Row 6 of a window that starts at row 3 is physical row 3 + 6 - 1 = 8.
    EXPECT_EQ(Cursor(), (Where{4, 8}));
    EXPECT_EQ(con::TextAttr(), 0x2F);
    EXPECT_EQ(WindowNow(), "1,3,80,25");
  }
  // Text that would run past column 80 is cut there, not wrapped.
  std::vector<Cell> row2 = Row(2);
  BarPutText(15, 4, 78, 1, "ABCDE");
  // Three of the five letters fit in columns 78 to 80. Had the text wrapped, the D would stand at
  // the start of row 2, which is compared below.
  EXPECT_EQ(RowText(1).substr(77), "ABC");
  EXPECT_EQ(CellAt(80, 1), (Cell{'C', 0x4F}));
  EXPECT_EQ(Row(2), row2);
}

struct MonoCase {
  uint8_t fg, bg;
  uint8_t attr;
};

TEST_F(StatusBar, MonochromeColoursStayReadable) {
  // In these cases background 7 gives reverse video and the others give black. On black, bit 3 of
  // the foreground becomes bright and 128 becomes blink: 6 gives 0x07, 14 gives 0x0F, 142 gives
  // 0x8F. On 7 the foreground is lost and blink is all that varies, with 128 itself staying
  // steady.
  const MonoCase cases[] = {
      {0, 15, 0x07},   {6, 15, 0x07},   {7, 15, 0x07},   {8, 15, 0x0F},   {14, 15, 0x0F},
      {15, 15, 0x0F},  {128, 15, 0x87}, {134, 15, 0x87}, {136, 15, 0x8F}, {138, 15, 0x8F},
      {140, 15, 0x8F}, {142, 15, 0x8F}, {143, 15, 0x8F}, {3, 1, 0x07},    {10, 0, 0x0F},
      {0, 7, 0x70},    {15, 7, 0x70},   {128, 7, 0x70},  {129, 7, 0xF0},  {138, 7, 0xF0},
  };
  // The flag below is a plain assignment and does not touch the adapter, so the video mode has to
  // be changed separately.
  con::TextMode(con::kMonoMode);
  Door().Monochrome = 1;
  for (const MonoCase& c : cases) {
    BarPutText(c.fg, c.bg, 10, 1, "x");
    EXPECT_EQ(CellAt(10, 1), (Cell{'x', c.attr})) << int(c.fg) << " on " << int(c.bg);
  }
  // The start-up's monochrome bar colours: the VIP marker blinks white on black.
  Door().BarTextColour = 0;
  Door().BarHighlightColour = 0;
  Door().BarBackColour = 15;
  pcedoor::Vip.Set(true);
  ShowBarPage(1);
  // The marker comes out like light green with blink, 138, on 15 in the table above, and the text
  // like 0 on 7.
  EXPECT_EQ(CellAt(78, 1), (Cell{'\x04', 0x8F}));
  EXPECT_EQ(CellAt(2, 1), (Cell{'U', 0x70}));
}

TEST_F(StatusBar, TallScreenKeepsTheBarAndItsPage) {
  ASSERT_TRUE(HasEgaOrBetter());
  pcedoor::WeekBytesUploaded.Set(123456);
  ShowBarPage(3);
  con::SetTextAttr(0x1E);
  ToggleScreenLines();
  EXPECT_EQ(con::ScreenRows(), 50);
  EXPECT_EQ(Door().TallScreen, 1);
  EXPECT_EQ(Door().BarShown, 1);
  EXPECT_EQ(Door().BarPage, 3);
  // The bar keeps its two rows, and the window grows down to row 50 along with the screen.
  EXPECT_EQ(WindowNow(), "1,3,80,50");
  EXPECT_EQ(RowText(1).substr(0, 22), " UL Week [     123456]");
  EXPECT_EQ(con::TextAttr(), 0x1E);
  EXPECT_EQ(Cursor(), (Where{1, 3}));  // the door writes below the bar, from the top

  ToggleScreenLines();
  EXPECT_EQ(con::ScreenRows(), 25);
  EXPECT_EQ(Door().TallScreen, 0);
  EXPECT_EQ(WindowNow(), "1,3,80,25");
  EXPECT_EQ(RowText(1).substr(0, 22), " UL Week [     123456]");
  EXPECT_EQ(Door().BarPage, 3);

  // Without the bar the window is the whole screen, and no bar appears.
  ShowBarPage(10);
  ToggleScreenLines();
  EXPECT_EQ(con::ScreenRows(), 50);
  EXPECT_EQ(WindowNow(), "1,1,80,50");
  EXPECT_EQ(Door().BarShown, 0);
  EXPECT_EQ(RowText(1), std::string(80, ' '));
}

pc::FarPtr g_video_bios;

// A video BIOS older than the EGA: function 12h is unknown and changes nothing.
void InstallOldVideoBios() {
  // The old vector has to be read before it is replaced; otherwise the handler would pass calls on
  // to itself without end.
  g_video_bios = pc::GetVector(0x10);
  pc::SetVector(0x10, pc::RegisterRomHandler([](pc::Registers& r) {
                  // Returning at once hands the caller its registers back unchanged, which is how
                  // the missing function is noticed. Other functions go on to the real handler.
                  if (r.AH() == 0x12) return;
                  pc::CallFar(g_video_bios, r);
                }));
}

TEST_F(StatusBar, WithoutEgaTheScreenStaysAtTwentyFiveLines) {
  InstallOldVideoBios();
  EXPECT_FALSE(HasEgaOrBetter());
  ShowBarPage(4);
  // Two rounds, because a toggle that had wrongly noted the tall screen would behave differently
  // the second time.
  for (int i = 0; i < 2; ++i) {
    ToggleScreenLines();
    EXPECT_EQ(con::ScreenRows(), 25);
    EXPECT_EQ(Door().TallScreen, 0);
    EXPECT_EQ(pc::VideoMode(), 3);
    EXPECT_EQ(WindowNow(), "1,3,80,25");
    EXPECT_EQ(Door().BarPage, 4);
  }
  Door().Monochrome = 1;
  ToggleScreenLines();
  // With the monochrome flag set the same toggle ends in mode 7, the monochrome text mode, and the
  // bar is drawn again there.
  EXPECT_EQ(pc::VideoMode(), 7);
  EXPECT_EQ(con::ScreenRows(), 25);
  EXPECT_EQ(RowText(1).substr(0, 14), " Baud rate  [ ");
}

}  // namespace
}  // namespace kit
