// The port operations against a scripted caller on the in-process line, on
// the hand-driven clock: every wait gives up its slice, and the fixture's
// yield hook moves the clock on and plays the script.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "comm_machine.h"
#include "line_case.h"
#include "pc/core/clock.h"
#include "pc/serial/serial_line.h"

namespace kit {
namespace {
using testing::CommMachine;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kCharNs = 4'166'667;  // 10 bits at 2400 baud

// Opens COM1 at 2400 baud on a new machine for each test, with the caller's end of the line in the
// test's hands. Text can be put in ahead of a call with Input, or timed with At so that it arrives
// while a call is waiting.
struct PortOpsTest : ::testing::Test {
  void SetUp() override {
    machine = std::make_unique<CommMachine>(std::vector<std::string>{"DOORPC_COM1=pair"});
    // A slow rate with the FIFO: the line's time also runs with the host's
    // clock, and a host stalling under load must not overrun the chip.
    PortDriver.OpenPortWithLine(p, 0, 2400, 0, 8, 1, 1000, 1000, kDefaultOptions);
    ASSERT_NE(p, nullptr);
    FifoControl(p->IoBase, true, 1);
    // Taken after the open, so script times and ElapsedMs leave out what the set-up itself took.
    start_ns = pc::MachineClock().NowNs();
    // Counts the yields as well as playing the script: an unchanged count shows that a call came
    // back without waiting. Entries must be added in order of time, since the loop stops at the
    // first one not yet due.
    CommMachine::OnYield() = [this] {
      ++yields;
      int64_t now = pc::MachineClock().NowNs() - start_ns;
      while (!script.empty() && script.front().first <= now) {
        CommMachine::Peer().Send(script.front().second);
        script.erase(script.begin());
      }
    };
  }
  // The caller sends `text` once `at_ms` have passed on the machine's clock.
  void At(int64_t at_ms, std::string text) { script.emplace_back(at_ms * kMs, std::move(text)); }
  // Puts text into the port's ring before the call under test. The time passed is one character
  // time each and 10 ms over, so two characters get about 18.3 ms.
  void Input(std::string_view text) {
    CommMachine::Peer().Send(text);
    CommMachine::Pass(10 * kMs + int64_t(text.size()) * kCharNs);
  }
  int64_t ElapsedMs() const { return (pc::MachineClock().NowNs() - start_ns) / kMs; }
  // Steps by 1 ms until the count changes, then starts the test's time there. A test that measures
  // a wait in ticks would otherwise begin somewhere inside a tick and could end almost at once.
  void SyncToTick() {
    int32_t at = CurrentTicks();
    while (CurrentTicks() == at) CommMachine::Pass(kMs, kMs);
    start_ns = pc::MachineClock().NowNs();
  }

  std::unique_ptr<CommMachine> machine;
  ComPort* p = nullptr;
  int64_t start_ns = 0;
  int yields = 0;
  std::vector<std::pair<int64_t, std::string>> script;
};

const CharSet kCr = CharSet::Of("\r");

// A zero wait still lasts until the count moves on. From a fresh tick that is about 55 ms, and the
// check allows 56 for the step of the clock. On a time-out the character comes back as 255.
TEST_F(PortOpsTest, ReadCharWaitWithZeroTicksEndsAtTheNextTick) {
  SyncToTick();
  int32_t before = CurrentTicks();
  uint8_t c = 0;
  ReadCharWait(p, c, 0);
  EXPECT_EQ(CommStatus, 12923);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(CurrentTicks(), before + 1);
  EXPECT_LE(ElapsedMs(), 56);
}

TEST_F(PortOpsTest, ReadCharWaitTakesACharacterThatArrivesInTime) {
  At(200, "k");
  uint8_t c = 0;
  // 18 ticks are just under a second, well beyond the 200 ms at which the character is sent.
  ReadCharWait(p, c, 18);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(c, 'k');
  EXPECT_GE(ElapsedMs(), 200);
  EXPECT_LT(ElapsedMs(), 300);
  // Waiting input is taken without a wait.
  Input("m");
  int before = yields;
  ReadCharWait(p, c, 18);
  EXPECT_EQ(c, 'm');
  EXPECT_EQ(yields, before);
}

int g_abort_polls = 0;
bool AbortAfterThree() {
  return ++g_abort_polls >= 3;
}

// Each wait is given 1000 ticks, about 55 seconds, and all four together must end within 10 ms.
TEST_F(PortOpsTest, AbortCheckEndsEveryWait) {
  p->AbortCheck = AbortAfterThree;
  uint8_t c = 0;
  g_abort_polls = 0;
  ReadCharWait(p, c, 1000);
  EXPECT_EQ(CommStatus, 12926);
  EXPECT_EQ(c, 255);
  // Set back before each wait, so that every one of them goes through two polls that say no before
  // the one that ends it.
  g_abort_polls = 0;
  WaitForText(p, Text("OK"), 1000);
  EXPECT_EQ(CommStatus, 12926);
  Text s;
  g_abort_polls = 0;
  ReadLineWait(p, s, 0, kCr, 1000);
  EXPECT_EQ(CommStatus, 12926);
  g_abort_polls = 0;
  PeekCharWait(p, c, 2, 1000);
  EXPECT_EQ(CommStatus, 12926);
  EXPECT_LT(ElapsedMs(), 10);
}

TEST_F(PortOpsTest, PeekCharWaitWaitsForTheIndexedCharacter) {
  At(10, "ab");
  At(100, "c");
  uint8_t c = 0;
  // The index counts from 1: the third character of "abc" is the c, which is not there until the
  // second piece arrives. Peeking takes nothing, so the count stays at 3.
  PeekCharWait(p, c, 3, 18);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(InputCount(p), 3);
  PeekCharWait(p, c, 4, 2);
  EXPECT_EQ(CommStatus, 12923);
  EXPECT_EQ(c, 'c');  // unchanged on a time-out
}

class ReadLineTest : public PortOpsTest, public ::testing::WithParamInterface<LineCase> {};

// ReadLine does not wait, so the outcome depends on what the ring holds at the call. Input has let
// all of it arrive by then.
TEST_P(ReadLineTest, TakesWhatTheInputHolds) {
  const LineCase& c = GetParam();
  Input(c.input);
  p->OptionBits = c.options;
  Text s("junk");
  ReadLine(p, s, c.max_len, CharSet::Of(c.terminators));
  EXPECT_EQ(s.Str(), c.line);
  EXPECT_EQ(CommStatus, c.status);
  EXPECT_EQ(InputCount(p), c.left);
}

// An unfinished "AB" stays in the ring with 12922, but with bit 0x01 set it is handed over with
// 12924. Bit 0x02 keeps the terminator and bit 0x08 folds case. With a limit of 3, "ABC\rD" ends
// by length before the carriage return is reached, so two characters are left. With neither
// terminators nor a length there is no way to end a line: 18904, and all three characters stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(LineCase{"IncompleteLineIsLeft", "AB", 0x76, 0, "\r", "", 12922, 2},
                      LineCase{"TerminatorDropped", "AB\rC", 0x74, 0, "\r", "AB", 0, 1},
                      LineCase{"TerminatorKept", "AB\r", 0x76, 0, "\r", "AB\r", 0, 0},
                      LineCase{"LengthLimit", "ABCDE", 0x77, 3, "", "ABC", 0, 2},
                      LineCase{"LengthRuleStripsNothing", "ABC\rD", 0x74, 3, "\r", "ABC", 0, 2},
                      LineCase{"PartialLine", "AB", 0x77, 0, "\r", "AB", 12924, 0},
                      LineCase{"NothingWaiting", "", 0x77, 0, "\r", "", 12922, 0},
                      LineCase{"NeitherTerminatorsNorLength", "AB\r", 0x77, 0, "", "", 18904, 3},
                      LineCase{"CaseFoldedTerminator", "yaXb", 0x09, 0, "x", "ya", 0, 1},
                      LineCase{"CaseKeptWithoutTheOption", "yaXbx", 0x01, 0, "x", "yaXb", 0, 0},
                      LineCase{"TooLong", std::string(300, 'z'), 0x77, 0, "\r",
                               std::string(255, 'z'), 12925, 45}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that finds no whole line takes nothing, so a caller may try again later and still get the
// line from its first character.
TEST_F(PortOpsTest, ReadLineAfterACarriageReturnArrives) {
  Input("AB");
  p->OptionBits = 0x0076;  // whole lines only, terminator kept
  Text s;
  ReadLine(p, s, 0, kCr);
  EXPECT_EQ(CommStatus, 12922);
  EXPECT_EQ(InputCount(p), 2);
  Input("\r");
  ReadLine(p, s, 0, kCr);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(s.Str(), "AB\r");
}

TEST_F(PortOpsTest, LineErrorStopsTheLine) {
  CommMachine::Peer().Send("A");
  CommMachine::Peer().SendWithErrors('B', pc::RxChar::kParityError);
  // Input allows 10 ms and two character times, about 18.3 ms. That also covers the A and B sent
  // just before it, as four characters need 16.7 ms.
  Input("C\r");
  Text s;
  // The line collected so far is given up: the A is gone, and the next read starts at the B that
  // carried the error.
  ReadLine(p, s, 0, kCr);
  EXPECT_EQ(CommStatus, 12902);
  EXPECT_EQ(s.Str(), "");
  ReadLine(p, s, 0, kCr);  // the error was reported once; the rest is a line
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(s.Str(), "BC\r");
}

// A line counts as waiting either by its terminator or by its length: "x\r" satisfies a length of
// 2 but not of 3.
TEST_F(PortOpsTest, LineWaitingNeedsALocalRing) {
  Input("x\r");
  EXPECT_TRUE(LineWaiting(p, 0, kCr));
  EXPECT_TRUE(LineWaiting(p, 2, CharSet()));
  EXPECT_FALSE(LineWaiting(p, 3, CharSet()));
  // Setting the ring's field to 0 makes the port look like one without a local ring. The question
  // is then refused with 18910, although the characters are still there.
  p->RxBuffered = 0;
  EXPECT_FALSE(LineWaiting(p, 0, kCr));
  EXPECT_EQ(CommStatus, 18910);
}

// The pause between the pieces is 70 ms, and the carriage return in the second piece ends the
// line. Bit 0x02 is off in 0x74, so the terminator is dropped.
TEST_F(PortOpsTest, ReadLineWaitCollectsALineArrivingInPieces) {
  p->OptionBits = 0x0074;
  At(50, "AT");
  At(120, "Z\r");
  Text s;
  ReadLineWait(p, s, 0, kCr, 18);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(s.Str(), "ATZ");
  EXPECT_GE(ElapsedMs(), 120);
}

// The option word, then what the timed-out read should return and how many characters should still
// be waiting after it.
struct TimeoutCase {
  uint16_t options;
  std::string line;
  uint16_t left;
};

class ReadLineTimeoutTest : public PortOpsTest,
                            public ::testing::WithParamInterface<TimeoutCase> {};

// Both cases end in the same time-out and differ in bit 0x01 alone. With it "OK" is handed over
// and the ring is empty; without it the line is empty and both characters can still be read.
TEST_P(ReadLineTimeoutTest, PartialLineOnlyWithTheOption) {
  p->OptionBits = GetParam().options;
  At(20, "OK");
  Text s;
  ReadLineWait(p, s, 0, kCr, 4);
  EXPECT_EQ(CommStatus, 12923);
  EXPECT_EQ(s.Str(), GetParam().line);
  EXPECT_EQ(InputCount(p), GetParam().left);
  // Four ticks last about 219.7 ms; counting 54 ms for each gives 216 and leaves room for
  // rounding.
  EXPECT_GE(ElapsedMs(), 4 * 54);
}

INSTANTIATE_TEST_SUITE_P(Options, ReadLineTimeoutTest,
                         ::testing::Values(TimeoutCase{0x0077, "OK", 0},
                                           TimeoutCase{0x0076, "", 2}));

std::string g_echo;
// Receives each character the wait takes, so g_echo shows exactly how far it read.
void Echo(ComPort*, uint8_t c) {
  g_echo += char(c);
}

TEST_F(PortOpsTest, WaitForTextMatchesAsCharactersArrive) {
  g_echo.clear();
  WaitEchoHook = Echo;
  At(30, "NO CARRIER\r\n");
  At(200, "OK\r\n");
  WaitForText(p, Text("OK"), 36);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(g_echo, "NO CARRIER\r\nOK");
  // The two characters after the match may still be on the line when the wait ends; three
  // character times let both arrive before they are counted.
  CommMachine::Pass(3 * kCharNs);
  EXPECT_EQ(InputCount(p), 2);  // what follows the match stays
  EXPECT_GE(ElapsedMs(), 200);
}

// The text to wait for, what the caller sends, the option word and the status expected within
// three ticks.
struct TextCase {
  const char* wanted;
  const char* input;
  uint16_t options;
  uint16_t status;
};

class WaitForTextTest : public PortOpsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(WaitForTextTest, Matches) {
  p->OptionBits = GetParam().options;
  At(10, GetParam().input);
  WaitForText(p, Text(GetParam().wanted), 3);
  EXPECT_EQ(CommStatus, GetParam().status);
}

// In "aaab" the third a breaks the match of "aab" and counts as a new first character; the b then
// meets the second a of the pattern and fails, so the wait times out. In "abaab" the b breaks the
// match early and the last three characters complete it. An empty text matches nothing, not even
// when input comes. Bit 0x08, the difference between 0x7F and 0x77, folds case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForTextTest,
    ::testing::Values(TextCase{"OK", "xxOKxx", 0x77, 0},
                      TextCase{"aab", "aaab", 0x77, 12923},  // restarts on the first character only
                      TextCase{"aab", "abaab", 0x77, 0}, TextCase{"ok", "OK", 0x7F, 0},
                      TextCase{"ok", "OK", 0x77, 12923}, TextCase{"", "anything", 0x77, 12923},
                      TextCase{"CONNECT", "CONNEC", 0x77, 12923}));

TEST_F(PortOpsTest, DrainOutput) {
  int before = yields;
  DrainOutput(p, 18);  // nothing queued: back at once
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(yields, before);
  HardwareFlowOn(p, 800, 100, 0x0A);
  CommMachine::Peer().SetCts(false);
  // Lets the change of CTS reach the port before the first character is written; otherwise some
  // could leave before the line is held.
  CommMachine::Pass(kMs);
  for (char c : std::string("held back")) PortDriver.WriteChar(p, uint8_t(c));
  DrainOutput(p, 3);
  EXPECT_EQ(CommStatus, 12923);
  // All nine characters of "held back" are still in the ring, so a drain that times out throws
  // nothing away.
  EXPECT_EQ(p->TxCount, 9);
  CommMachine::Peer().SetCts(true);
  DrainOutput(p, 18);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(p->TxCount, 0);
  CommMachine::Pass(3 * kCharNs);  // the last two are still in the chip
  EXPECT_EQ(CommMachine::Peer().Take(), "held back");
}

// Each call moves one line and leaves the other as it was. Dropping DTR also counts as a hang-up
// at the caller's end, and carrier goes a moment later, hence the millisecond passed before the
// last check.
TEST_F(PortOpsTest, DtrAndRtsOneAtATime) {
  pc::PairPeer& peer = CommMachine::Peer();
  DriveRts(p, false);
  EXPECT_TRUE(peer.Dtr());
  EXPECT_FALSE(peer.Rts());
  DriveRts(p, true);
  EXPECT_TRUE(peer.Rts());
  EXPECT_TRUE(CarrierPresent(p));
  DriveDtr(p, false);  // hangs the caller up
  EXPECT_TRUE(peer.Rts());
  EXPECT_FALSE(peer.Dtr());
  EXPECT_EQ(peer.HangUps(), 1);
  CommMachine::Pass(kMs);
  EXPECT_FALSE(CarrierPresent(p));
}

TEST_F(PortOpsTest, ModemStatusKeepClearsChangeFlags) {
  // Clears whatever change flags the open left, so that a flag in the second call comes from the
  // CTS change made here.
  ModemStatusKeep(p, 0xF0);
  CommMachine::Peer().SetCts(false);
  CommMachine::Pass(kMs);
  // The value returned still has the change flags; the copy kept in the port has them cleared. The
  // mask 0xF0 decides what is kept, not what is returned.
  uint8_t seen = ModemStatusKeep(p, 0xF0);
  EXPECT_EQ(seen & 0x01, 0x01);  // CTS changed
  EXPECT_EQ(seen & kMsrCts, 0);
  EXPECT_EQ(seen & kMsrCarrier, kMsrCarrier);
  EXPECT_EQ(p->ModemStatus & 0x0F, 0);
  EXPECT_EQ(ModemStatusKeep(p, 0xFF) & 0x0F, 0);
}

TEST_F(PortOpsTest, TransmitterEmptyAfterTheLastBitLeaves) {
  // At 300 baud a character of 10 bits takes 33.3 ms. That leaves plenty of time to find the
  // transmitter busy, and 40 ms is enough for it to finish.
  PortDriver.SetLineParams(p, 300, 0, 8, 1);
  EXPECT_TRUE(TransmitterEmpty(p));
  PortDriver.WriteChar(p, 'x');
  EXPECT_FALSE(TransmitterEmpty(p));
  CommMachine::Pass(40 * kMs, kMs);
  EXPECT_TRUE(TransmitterEmpty(p));
}

// Bit 0x1000 cannot be changed through these calls. Turning on 0x1008 in 0x0077 adds just 0x0008,
// and turning off 0x1020 in 0x1077 removes just 0x0020. Asking for it with OptionsAllOn does work.
TEST_F(PortOpsTest, OptionBitsKeepTheProtectedBit) {
  p->OptionBits = 0x0077;
  OptionsOn(p, 0x1008);
  EXPECT_EQ(p->OptionBits, 0x007F);
  p->OptionBits = 0x1077;
  OptionsOff(p, 0x1020);
  EXPECT_EQ(p->OptionBits, 0x1057);
  EXPECT_TRUE(OptionsAllOn(p, 0x1050));
  // 0x0040 is on but 0x0020 was turned off above; one missing bit makes the answer no.
  EXPECT_FALSE(OptionsAllOn(p, 0x0060));
}

// Partners lie 32 codes apart, and the folding goes a little beyond the letters: '@' (64) brings
// in '`' (96), '[' (91) brings in '{' (123), and '_' (95) brings in 127. From '`' it reaches both
// down to '@' and up to 128. A terminator set with such characters therefore matches more than it
// names.
TEST(FoldCase, PairsLettersAndTheirNeighbours) {
  CharSet s = FoldCase(CharSet::Of("x@[_"));
  for (uint8_t c : {uint8_t('x'), uint8_t('X'), uint8_t('@'), uint8_t('`'), uint8_t('['),
                    uint8_t('{'), uint8_t('_'), uint8_t(127)})
    EXPECT_TRUE(s.Has(c)) << int(c);
  EXPECT_FALSE(s.Has('y'));
  EXPECT_FALSE(s.Has('Y'));
  CharSet t = FoldCase(CharSet::Of("`"));
  EXPECT_TRUE(t.Has('@'));
  EXPECT_TRUE(t.Has(128));
}

}  // namespace
}  // namespace kit
