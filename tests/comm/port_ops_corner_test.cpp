// Line reads on a port without a local receive ring: the FOSSIL driver's
// port, served by the machine's resident FOSSIL over the in-process line and
// read one character at a time, each character with the full wait.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "comm/com_port.h"
#include "comm/fossil_driver.h"
#include "comm_machine.h"
#include "line_case.h"
#include "pc/core/clock.h"

namespace kit {
namespace {
using testing::CommMachine;

// The machine's clock counts nanoseconds, while the scripts and the checks here speak in
// milliseconds.
constexpr int64_t kMs = 1'000'000;

std::vector<uint16_t> g_reported;
// Keeps the codes in the order they came, so a test can tell one report from two. The list
// outlives a test, which is why SetUp empties it.
void RecordingHook(void*, uint16_t& code) {
  g_reported.push_back(code);
}

struct FossilLineTest : ::testing::Test {
  void SetUp() override {
    machine = std::make_unique<CommMachine>(
        std::vector<std::string>{"DOORPC_COM1=pair", "DOORPC_FOSSIL=on"});
    // The driver is chosen before the open, because the open goes through whatever PortDriver
    // holds at that moment.
    UseFossilDriver();
    PortDriver.OpenPortAsIs(p, 0, 1000, 1000);
    ASSERT_EQ(CommStatus, 0);
    ASSERT_NE(p, nullptr);
    // These tests rest on this: with no local ring, ReadLineWait has to fetch its characters one
    // at a time.
    ASSERT_EQ(p->RxBuffered, 0);
    p->ErrorHook = RecordingHook;
    g_reported.clear();
    start_ns = pc::MachineClock().NowNs();
    // Sends everything that is due at each yield. Looking at the front alone is enough as long as
    // At is called in rising order of time; an early entry placed behind a later one would go out
    // late.
    CommMachine::OnYield() = [this] {
      int64_t now = pc::MachineClock().NowNs() - start_ns;
      while (!script.empty() && script.front().first <= now) {
        CommMachine::Peer().Send(script.front().second);
        script.erase(script.begin());
      }
    };
  }
  // The caller sends `text` once `at_ms` have passed on the machine's clock.
  void At(int64_t at_ms, std::string text) { script.emplace_back(at_ms * kMs, std::move(text)); }
  int64_t ElapsedMs() const { return (pc::MachineClock().NowNs() - start_ns) / kMs; }

  std::unique_ptr<CommMachine> machine;
  ComPort* p = nullptr;
  int64_t start_ns = 0;
  std::vector<std::pair<int64_t, std::string>> script;
};

const CharSet kCr = CharSet::Of("\r");

// The gaps of 80 ms fit into the 110 ms wait, but the whole line does not. A single wait for the
// line would run out after the B at 80 ms, before the C at 160.
TEST_F(FossilLineTest, EveryCharacterGetsTheWholeWait) {
  // Two ticks (about 110 ms) for each character; the line takes 400 ms.
  At(0, "A");
  At(80, "B");
  At(160, "C");
  At(240, "D");
  At(320, "\r");
  At(400, "E");
  OptionsOff(p, kOptKeepTerm);
  // Starting from "junk" shows that the read replaces the old text and does not add to it.
  Text s("junk");
  ReadLineWait(p, s, 0, kCr, 2);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(s.Str(), "ABCD");
  EXPECT_GE(ElapsedMs(), 320);
  EXPECT_LT(ElapsedMs(), 400) << "the line ended at its carriage return";
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(FossilLineTest, ATimeOutHandsOverThePartialLineWithOrWithoutThePartialOption) {
  for (bool partial : {true, false}) {
    SCOPED_TRACE(partial);
    if (partial) {
      OptionsOn(p, kOptPartialLine);
    } else {
      OptionsOff(p, kOptPartialLine);
    }
    // The hook's list is emptied for each round, or the second round would find two codes.
    g_reported.clear();
    CommMachine::Peer().Send("AB");
    Text s;
    ReadLineWait(p, s, 0, kCr, 2);
    EXPECT_EQ(CommStatus, 12923);
    EXPECT_EQ(s.Str(), "AB");
    EXPECT_EQ(InputCount(p), 0) << "the characters were taken";
    EXPECT_EQ(g_reported, std::vector<uint16_t>{12923}) << "reported once, as a time-out";
  }
}

int g_abort_polls = 0;
// Answers true from the third call on. The counter has to be set back before each wait that is to
// be polled three times.
bool AbortAfterThree() {
  return ++g_abort_polls >= 3;
}

TEST_F(FossilLineTest, AnAbortEndsTheLineAfterWhatCame) {
  p->AbortCheck = AbortAfterThree;
  g_abort_polls = 0;
  CommMachine::Peer().Send("xy");
  Text s;
  // A wait of 1000 ticks is about 55 seconds, so an end within 10 ms can come only from the abort
  // check.
  ReadLineWait(p, s, 0, kCr, 1000);
  EXPECT_EQ(CommStatus, 12926);
  EXPECT_EQ(s.Str(), "xy");
  EXPECT_LT(ElapsedMs(), 10);
}

class FossilLineCaseTest : public FossilLineTest, public ::testing::WithParamInterface<LineCase> {};

// The options are put in after the open and just before the read, so each case runs with its own
// word and not with what the open set.
TEST_P(FossilLineCaseTest, ReadsWhatTheFossilHolds) {
  const LineCase& c = GetParam();
  CommMachine::Peer().Send(c.input);
  p->OptionBits = c.options;
  Text s("junk");
  ReadLineWait(p, s, c.max_len, CharSet::Of(c.terminators), 2);
  EXPECT_EQ(s.Str(), c.line);
  EXPECT_EQ(CommStatus, c.status);
  EXPECT_EQ(InputCount(p), c.left);
}

// At the limit of 3, "AB\rD" gives up A, B and the carriage return; the last is a terminator and
// is dropped, so "AB" comes back and D is left. "ABCDE" ends at the same limit on an ordinary
// character, which stays in the line. The 300 characters fill a line of 255 and leave 45.
INSTANTIATE_TEST_SUITE_P(
    Cases, FossilLineCaseTest,
    ::testing::Values(
        LineCase{"LengthLimit", "ABCDE", 0xA077, 3, "", "ABC", 0, 2},
        LineCase{"LengthLimitStripsNoOrdinaryCharacter", "ABCDE", 0xA074, 3, "\r", "ABC", 0, 2},
        LineCase{"TerminatorAtTheLimitIsStripped", "AB\rD", 0xA074, 3, "\r", "AB", 0, 1},
        LineCase{"TerminatorKept", "AB\rD", 0xA076, 0, "\r", "AB\r", 0, 1},
        LineCase{"CaseFoldedTerminator", "yaXb", 0xA009, 0, "x", "ya", 0, 1},
        LineCase{"CaseKeptWithoutTheOption", "yaXbx", 0xA001, 0, "x", "yaXb", 0, 0},
        LineCase{"TooLong", std::string(300, 'z'), 0xA077, 0, "\r", std::string(255, 'z'), 12925,
                 45},
        LineCase{"NothingComes", "", 0xA077, 0, "\r", "", 12923, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kit
