// The sysop's chat (Alt-C): both sides type, each in the board's colour for
// that side, on the local screen and the caller's; ESC from either side ends
// it, and the door's key read goes on afterwards.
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

constexpr uint8_t kYellow = 0x0E, kCyan = 0x0B;  // the two chat colours on black
constexpr uint8_t kScanBackspace = 0x0E, kScanEnter = 0x1C, kScanEsc = 0x01;

class ChatTest : public SysopAtTheKeyboard {
 protected:
  void SetUp() override {
    SysopAtTheKeyboard::SetUp();
    pc::console::ClrScr();
  }
  // The sysop's key at `ms` milliseconds.
  void Sysop(int64_t ms, uint8_t ascii, uint8_t scan_code, uint8_t shift = 0) {
    TypeAt(ms * kMs, ascii, scan_code, shift);
  }
  void Caller(int64_t ms, const std::string& bytes) { SendAt(ms * kMs, bytes); }
};

const std::string kY = kSysopColour, kC = kCallerColour;

TEST_F(ChatTest, BothSidesTypeInTheirColoursUntilTheCallersEsc) {
  PutFile("CHATSTART", "Chat begins");
  PutFile("CHATEND", "\r\nChat ends");
  Sysop(0, 0, scan::kAltC, kAlt);
  Sysop(10, 'H', 0x23);
  Caller(20, "i");
  Sysop(30, 13, kScanEnter);
  Caller(40, "\033[A");  // the caller's Up is one key, echoed as its code
  Sysop(100, 'o', 0x18);
  Caller(110, "\b");
  Caller(120, "\033");
  Sysop(300, 'z', 0x2C);  // the door's key, after the chat

  EXPECT_EQ(GetKey(), 'z');
  EXPECT_EQ(Door().KeyFromCaller, 0);
  EXPECT_EQ(Sent(), "Chat begins\r\n" + kY + "H" + kC + "i" + "\r\n" + kY + "\r" + kC + "\xC8" +
                        kY + "o" + "\033[1D " + kC + "\b" + kC + "\033" + "\r\nChat ends\r\n");
  EXPECT_EQ(RowText(1).substr(0, 12), "Chat begins ");
  EXPECT_EQ(CellAt(1, 2), (Cell{'H', kYellow}));
  EXPECT_EQ(CellAt(2, 2), (Cell{'i', kCyan}));
  EXPECT_EQ(CellAt(1, 3), (Cell{'\xC8', kCyan}));
  // The caller's backspace took the sysop's "o" away; the closing ESC stands
  // in its place, as the local screen shows a lone ESC.
  EXPECT_EQ(CellAt(2, 3), (Cell{'\x1B', kCyan}));
  EXPECT_EQ(RowText(3).substr(0, 3), "\xC8\x1B ");
}

TEST_F(ChatTest, TheSysopsEscEndsItAndTheOtherHotKeysStillWork) {
  // No CHATSTART or CHATEND file: the chat goes on without them.
  Sysop(0, 0, scan::kAltC, kAlt);
  Sysop(10, 0, scan::kF1 + 1);  // F2: the bar's page, not a chat key
  Caller(20, "a");
  Sysop(30, 0x1B, kScanEsc);
  Caller(60, "b");  // the door's key, after the chat

  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(Door().KeyFromCaller, 1);
  EXPECT_EQ(Sent(), kC + "a" + kY + "\033");
  EXPECT_EQ(Door().BarPage, 2);
  EXPECT_EQ(Door().BarShown, 1);
  EXPECT_EQ(RowText(1).substr(0, 7), " LvL [ ");
  EXPECT_EQ(CellAt(1, 3), (Cell{'a', kCyan}));
}

TEST_F(ChatTest, ASysopsBackspaceAndEnterMoveBothCursors) {
  Sysop(0, 0, scan::kAltC, kAlt);
  Sysop(10, 'a', 0x1E);
  Sysop(20, 'b', 0x30);
  Sysop(30, 8, kScanBackspace);
  Sysop(40, 'c', 0x2E);
  Sysop(50, 13, kScanEnter);
  Sysop(60, 'd', 0x20);
  Sysop(70, 0x1B, kScanEsc);
  Caller(100, "q");

  EXPECT_EQ(GetKey(), 'q');
  EXPECT_EQ(Sent(), kY + "a" + kY + "b" + "\033[1D " + kY + "\b" + kY + "c" + "\r\n" + kY + "\r" +
                        kY + "d" + kY + "\033");
  EXPECT_EQ(RowText(1).substr(0, 3), "ac ");
  EXPECT_EQ(RowText(2).substr(0, 2), "d ");
  EXPECT_EQ(CellAt(2, 1), (Cell{'c', kYellow}));
}

}  // namespace
}  // namespace kit
