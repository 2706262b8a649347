// The front screen's exact bytes, as they leave Print. The local echo is
// switched to DOS fast console output and int 29h is caught, so every byte
// the kit prints is seen in order.
#include <gtest/gtest.h>

#include <string>

#include "door/front_screen.h"
#include "kit/core/door_state.h"
#include "kit/core/kit_startup.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace {

// Runs the whole door inside the test process on the emulated machine and compares its console
// bytes with a screen built by hand. The test boots the machine, fixes the clock, hooks int 29h
// and queues a key before the door runs, since nothing can type once it has started. The hook
// appends each byte to one static string, which outlives a test and so is cleared before use. A
// second test checks the bar titles alone, without booting.
std::string& Captured() {
  static std::string captured;
  return captured;
}

// Adds a key as the BIOS would: the word goes in at the tail, then the tail moves on by 2 and
// wraps from the buffer's end to its start. Head equal to tail means empty, so a slot must be free
// before the call.
void PushKey(uint16_t word) {
  uint16_t tail = pc::BdaWord(pc::bda::kKbdTail);
  pc::Mem().SetWord(pc::kBiosDataSeg, tail, word);
  tail = uint16_t(tail + 2);
  if (tail >= pc::bda::kKbdBufferEnd) tail = pc::bda::kKbdBuffer;
  pc::SetBdaWord(pc::bda::kKbdTail, tail);
}

// Each colour begins with a full reset, so the bold of E0F cannot carry over into the text after
// it.
const std::string E05 = "\033[0m\033[0;35m", E03 = "\033[0m\033[0;36m", E07 = "\033[0m\033[0;37m",
                  E01 = "\033[0m\033[0;34m", E0F = "\033[0m\033[1;37m", CRLF = "\r\n";

std::string ExpectedFrontScreen(const std::string& time) {
  std::string s = "\033[40m\033[0;1;30m\033[2J\033[H\033[2J\033[H";
  s += E05 + "- --- ---- ----------- - " + E03 + "cyclone v1.o " + E07 + "by Kestrel " + E05 +
       " - ----------- ---- --- -" + CRLF;
  s += E01 + ".---------------------------------------------- -- --- -- - \xb7                 " +
       CRLF;
  s += E01 + "| " + E03 + "status:" + E07 + " connected " + E03 + "- baud:       " + E03 +
       "- node   " + E03 + "- local:        " + E01 + "    " + E0F + "Welcome to    " + CRLF;
  s +=
      E01 + "`--------------------------------------------------- -- ---- -                " + CRLF;
  s += E01 + "\xb7 - --- ------- --------------------------------------------.  " + E01 + " " +
       E0F + "this board!   " + CRLF;
  s += "  " + E03 + "  call: " + E07 + "000     " + E01 + "-" + E03 + " system name:" + E07 +
       "                " + E01 + "            |                 " + CRLF;
  s += E01 + "   \xb7 - --- ---- --------------------------------------------'                " +
       CRLF;
  s += E05 + "- -- --- ----  ----- ----- -  -" + E01 + "[" + E03 + "Gale Crew Studios" + E01 + "]" +
       E05 + "- ------- ---  ---- ---- - --" + CRLF;
  // Fields are written over the finished frame by row and column. The time starts at column 53,
  // and 9:05:03 fills it up to column 59.
  s += "\033[3;29H\033[0;37mLocal";
  s += "\033[3;53H\033[0;37m" + time;
  s += "\033[6;34H\033[0;37m";  // no board configuration: no name
  s += "\033[3;42H\033[0;37m0";
  // The frame already has 000 in columns 11 to 13, so the number follows at column 14 and call 0
  // reads 0000.
  s += "\033[6;14H\033[0;37m0";
  s += "\033[6;61H\033[0;34m|";
  // The last field leaves the cursor in row 6: three line ends reach row 9, just below the
  // eight-row frame, and the fourth puts the prompt in row 10.
  s += "\r\n\r\n\r\n\033[5;35m\r\n                      Oo [Press any key to Continue!] oO \r\n";
  return s;
}

TEST(FrontScreen, LocalCallWithoutBoardFilesSendsTheScreenByteForByte) {
  char name[] = "door";
  char* argv[] = {name, nullptr};
  char* envp[] = {nullptr};
  pc::Boot(1, argv, envp);
  // A fixed clock makes the time on the screen predictable; the hour 9 prints without a leading
  // zero.
  pc::MachineClock().SetManual({1996, 3, 5, 2, 9, 5, 3, 0});
  Captured().clear();
  pc::SetVector(0x29, pc::RegisterRomHandler([](pc::Registers& r) { Captured() += char(r.AL()); }));
  kit::Door().LocalOutputMode = 1;
  PushKey(0x2D78);  // 'x'

  int code = pc::RunProgram(kit::StartedDoor<door::DoorMain>);

  EXPECT_EQ(code, 0);
  std::string before_front = "\033[2J\033[H\r\n\r\n";  // clear, line end, no DEMO, line end
  EXPECT_EQ(Captured(), before_front + ExpectedFrontScreen("9:05:03"));
  EXPECT_EQ(pc::BdaWord(pc::bda::kKbdHead), pc::BdaWord(pc::bda::kKbdTail));  // key taken
  pc::MachineClock().SetHostTime();
  pc::Shutdown();
}

TEST(FrontScreen, TitlesFitTheirLengths) {
  EXPECT_EQ(door::FirstBarTitle().size(), 59u);
  EXPECT_EQ(door::SecondBarTitle().size(), 55u);
  // Each caret pair frames one highlighted word.
  size_t carets = 0;
  // A named copy keeps the text alive while the loop walks its View.
  kit::Text first = door::FirstBarTitle();
  for (char c : first.View()) carets += c == '^';
  EXPECT_EQ(carets, 4u);
}

}  // namespace
