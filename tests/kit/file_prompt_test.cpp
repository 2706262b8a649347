// The sysop's file prompt (Alt-T): a line editor on the bar that reads the
// keyboard raw, the bar put back as it was, and the file shown to the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console/console.h"
#include "tests/kit/hot_key_fixture.h"
#include "tests/kit/screen_cells.h"

namespace kit {
namespace {

using namespace keytest;
using namespace screen;

namespace con = pc::console;

// Keystrokes and screen snapshots are queued as timed events first, and nothing happens until
// GetKey runs, since its waiting moves the manual clock on and plays them. Alt-T then opens the
// prompt inside that call, so its screen can be seen just through a snapshot event. A closing 'k',
// timed after Enter or Esc, is what GetKey returns, and the checks follow it.
constexpr uint8_t kScanBackspace = 0x0E, kScanEnter = 0x1C, kScanEsc = 0x01;

const std::string kPromptLine1 = " " + std::string(13, '\xC4') +
                                 "[ ^Enter path + filename to display or Esc to quit^ ]" +
                                 std::string(14, '\xC4');
// One filler for each character a name can hold: " [" + 76 + "] " fills the 80 columns.
const std::string kDots(76, '\xFA');

class FilePrompt : public SysopAtTheKeyboard {
 protected:
  void SetUp() override {
    SysopAtTheKeyboard::SetUp();
    ShowBarPage(3);
    con::GotoXY(5, 9);
    con::SetTextAttr(0x1E);
  }
  // From `ms` on, one key each millisecond: the text, then the last key.
  int64_t TypeText(int64_t ms, const std::string& text) {
    // The return value is the first free millisecond: "NOTES" from 10 uses 10 to 14 and gives 15.
    for (char c : text) TypeAt(ms++ * kMs, uint8_t(c), 0);
    return ms;
  }
  // The rows are filled in later, through references, so both vectors must outlive the GetKey
  // call.
  void Snapshot(int64_t ms, std::vector<Cell>& row1, std::vector<Cell>& row2) {
    At(ms * kMs, [&row1, &row2] {
      row1 = Row(1);
      row2 = Row(2);
    });
  }
};

TEST_F(FilePrompt, EscLeavesTheBarAsItWasAndSendsNothing) {
  std::vector<uint8_t> before = VideoBytes();
  std::vector<Cell> prompt1, prompt2;
  TypeAt(0, 0, scan::kAltT, kAlt);
  TypeText(10, "NOTES");
  Snapshot(20, prompt1, prompt2);
  TypeAt(30 * kMs, 0x1B, kScanEsc);
  TypeAt(40 * kMs, 'k', 0x25);

  EXPECT_EQ(GetKey(), 'k');
  // The prompt, while the sysop typed.
  bool on = false;
  EXPECT_EQ(prompt1, BarRow(kPromptLine1, on));
  std::vector<Cell> typed = BarRow(" [^" + kDots + "^]", on);
  // The carets take no cell, so the name starts at index 2 and the five letters replace the first
  // five dots.
  for (int i = 0; i < 5; ++i) typed[size_t(2 + i)] = Cell{"NOTES"[i], kBright};
  EXPECT_EQ(prompt2, typed);
  // And after it.
  EXPECT_EQ(VideoBytes(), before);
  EXPECT_EQ(Door().BarPage, 3);
  EXPECT_EQ(WindowNow(), "1,3,80,25");
  EXPECT_EQ(Cursor(), (Where{5, 11}));
  EXPECT_EQ(con::TextAttr(), 0x1E);
  EXPECT_EQ(Sent(), "");
}

TEST_F(FilePrompt, TheNamedFileIsShownToTheCaller) {
  PutFile("SHOW.TXT", "first line\r\nsecond line\r\n");
  std::vector<Cell> edited1, edited2, row1, row2;
  TypeAt(0, 0, scan::kAltT, kAlt);
  // "Q", Up (its 0 ignored, its scan code 48h taken as "H"), then both
  // rubbed out again; a backspace with nothing held does nothing.
  TypeText(10, "Q");
  TypeAt(11 * kMs, 0, 0x48);
  // row1 and row2 both receive the bar's second line, at 20 ms and at 30 ms.
  Snapshot(20, edited1, row1);
  TypeAt(21 * kMs, 8, kScanBackspace);
  TypeAt(22 * kMs, 8, kScanBackspace);
  TypeAt(23 * kMs, 8, kScanBackspace);
  Snapshot(30, edited2, row2);
  int64_t end = TypeText(31, DosName("SHOW.TXT").Str());
  TypeAt(end * kMs, 13, kScanEnter);
  TypeAt((end + 50) * kMs, 'k', 0x25);

  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(std::string({row1[2].ch, row1[3].ch, row1[4].ch}), "QH\xFA");
  EXPECT_EQ(row1[3].attr, kBright);
  bool on = false;
  EXPECT_EQ(row2, BarRow(" [^" + kDots + "^]", on));
  EXPECT_EQ(Sent(), "\r\nfirst line\r\nsecond line\r\n");
  // The cursor stood on screen row 11, and the line break sent before the file moves its text to
  // row 12.
  EXPECT_EQ(RowText(12).substr(0, 11), "first line ");
  EXPECT_EQ(Door().BarPage, 3);
  EXPECT_EQ(RowText(1).substr(0, 9), " UL Week ");
}

TEST_F(FilePrompt, ANameOfNoFileShowsNothing) {
  TypeAt(0, 0, scan::kAltT, kAlt);
  int64_t end = TypeText(10, DosName("NOSUCH.TXT").Str());
  TypeAt(end * kMs, 13, kScanEnter);
  TypeAt((end + 10) * kMs, 'k', 0x25);
  // The keys are queued but not yet played, so this is still the screen before Alt-T.
  std::vector<uint8_t> before = VideoBytes();
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(VideoBytes(), before);
  EXPECT_EQ(Sent(), "");
}

TEST_F(FilePrompt, TheNameStopsAtSeventySixCharacters) {
  std::vector<Cell> row1, row2;
  TypeAt(0, 0, scan::kAltT, kAlt);
  // Four more than fit: the last four must leave the line unchanged.
  int64_t end = TypeText(10, std::string(80, 'w'));
  Snapshot(end, row1, row2);
  TypeAt((end + 1) * kMs, 0x1B, kScanEsc);
  TypeAt((end + 2) * kMs, 'k', 0x25);
  EXPECT_EQ(GetKey(), 'k');
  std::string shown;
  for (const Cell& c : row2) shown += c.ch;
  EXPECT_EQ(shown, " [" + std::string(76, 'w') + "] ");
}

TEST_F(FilePrompt, AHiddenBarIsHiddenAgain) {
  ShowBarPage(10);
  con::GotoXY(5, 11);
  TypeAt(0, 0, scan::kAltT, kAlt);
  TypeAt(10 * kMs, 0x1B, kScanEsc);
  TypeAt(20 * kMs, 'k', 0x25);
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(Door().BarShown, 0);
  EXPECT_EQ(WindowNow(), "1,1,80,25");
  EXPECT_EQ(Cursor(), (Where{5, 11}));
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  EXPECT_EQ(Sent(), "");
}

}  // namespace
}  // namespace kit
