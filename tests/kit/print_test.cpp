// The output path: what the local echo and the caller receive for each kind
// of text, with a caller on the machine's in-process line.
#include <gtest/gtest.h>

#include <string>

#include "comm/com_port.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "tests/kit/key_input_fixture.h"

namespace kit {
namespace {

using keytest::RemoteCall;

std::string& LocalEcho() {
  static std::string echo;
  return echo;
}

class PrintTest : public RemoteCall {
 protected:
  void SetUp() override {
    RemoteCall::SetUp();
    LocalEcho().clear();
    // DOS fast console output: every locally echoed byte is caught.
    pc::SetVector(0x29,
                  pc::RegisterRomHandler([](pc::Registers& r) { LocalEcho() += char(r.AL()); }));
    Door().LocalOutputMode = 1;
    Door().AnsiOn = 1;
  }
  // What the caller has received once the transmit ring has drained.
  std::string Sent() {
    DrainOutput(Door().Port, 36);
    for (int i = 0; i < 20; ++i) pc::Yield();  // the last characters leave the chip
    return Received();
  }
};

TEST_F(PrintTest, HelpersSendTheirSequencesAndColourOnlyWithAnsi) {
  struct Case {
    void (*send)();
    bool ansi;
    const char* bytes;
  } cases[] = {
      {[] { AnsiGotoXY(29, 3); }, false, "\033[3;29H"},
      {[] { AnsiClearScreen(); }, false, "\033[2J\033[H"},
      {[] { AnsiSaveCursor(); }, false, "\033[s"},
      {[] { AnsiRestoreCursor(); }, false, "\033[u"},
      {[] { AnsiForeground(7); }, false, ""},
      {[] { AnsiBackground(1); }, false, ""},
      {[] { PipeColour(7, 0); }, false, ""},
      {[] { AnsiForeground(133); }, true, "\033[5;35m"},
      {[] { AnsiForeground(8); }, true, "\033[0;1;30m"},
      {[] { AnsiBackground(1); }, true, "\033[44m"},
      {[] { PipeColour(7, 0); }, true, "\033[0;37m\033[40m"},
      {[] { PipeColour(14, 1); }, true, "\033[0;1;33m\033[44m"},
      {[] { Print(""); }, true, ""},
      {[] { PrintLine(""); }, true, "\r\n"},
      {[] { NewLine(); }, true, "\r\n"},
  };
  for (const Case& c : cases) {
    Door().AnsiOn = c.ansi;
    LocalEcho().clear();
    size_t before = Sent().size();
    c.send();
    EXPECT_EQ(Sent().substr(before), c.bytes);
    EXPECT_EQ(LocalEcho(), c.bytes);  // the local echo gets the same bytes
  }
}

TEST_F(PrintTest, PipeColourTranslatesItsOwnCodesAndPutsTheFlagBack) {
  Door().PipeCodesOn = 0;
  PipeColour(7, 0);
  EXPECT_EQ(Sent(), "\033[0;37m\033[40m");
  EXPECT_EQ(Door().PipeCodesOn, 0);
  Print("|07x");  // the door's own pipe codes stay untranslated
  EXPECT_EQ(Sent(), "\033[0;37m\033[40m|07x");
}

TEST_F(PrintTest, QuietModeTakesBellsOutForBothSides) {
  Door().QuietMode = 1;
  Print("\a\aword\a");
  EXPECT_EQ(Sent(), "word");
  EXPECT_EQ(LocalEcho(), "word");
  Door().QuietMode = 0;
  Print("\a");
  EXPECT_EQ(Sent(), "word\a");
}

TEST_F(PrintTest, CodesInsideAMacroValue) {
  // A pipe code in the caller's name goes out as it stands; an @X code in it
  // still takes effect, because colour codes come after the macros.
  const char name[] = "|14Joe@X0F";
  Door().PceDoor[0] = uint8_t(sizeof name - 1);
  for (size_t i = 0; i + 1 < sizeof name; ++i) Door().PceDoor[1 + i] = uint8_t(name[i]);
  Print("|07@USERNAME@");
  EXPECT_EQ(Sent(), "\033[0;37m|14Joe\033[0m\033[1;37m");
}

TEST_F(PrintTest, LineEndIsCutAt255Characters) {
  struct Case {
    size_t length;
    std::string end;
  } cases[] = {{253, "\r\n"}, {254, "\r"}, {255, ""}};
  for (const Case& c : cases) {
    size_t before = Sent().size();
    PrintLine(Text(std::string(c.length, 'a')));
    EXPECT_EQ(Sent().substr(before), std::string(c.length, 'a') + c.end) << c.length;
  }
}

TEST_F(PrintTest, WithoutLocalEchoOnlyTheCallerGetsTheText) {
  Door().LocalOutputMode = 2;
  uint8_t cell = pc::Mem().Byte(pc::kColourVideoSeg, 0);
  Print("hello");
  EXPECT_EQ(Sent(), "hello");
  EXPECT_EQ(LocalEcho(), "");
  EXPECT_EQ(pc::Mem().Byte(pc::kColourVideoSeg, 0), cell);
}

TEST_F(PrintTest, InLocalModeNothingReachesThePort) {
  Door().LocalMode = 1;
  Door().CarrierWatch = 0;
  peer_->SetCarrier(false);  // not even looked at
  PrintLine("local only");
  EXPECT_EQ(LocalEcho(), "local only\r\n");
  EXPECT_EQ(Sent(), "");
}

TEST_F(PrintTest, CarrierLossEndsTheCallBeforeAnythingIsSent) {
  peer_->SetCarrier(false);
  pc::Yield();
  int code = ExitCodeOf([] { Print("lost"); });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(LocalEcho(), "");
}

TEST(TwoDigits, PadsOneDigit) {
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(12), "12");
  EXPECT_EQ(TwoDigits(133), "133");
}

}  // namespace
}  // namespace kit
