// The modem's failures before anything reaches the line: a command missing
// from the command table, and the port's abort check ending the pause before
// a command. On the hand-driven clock, with the line's far end silent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_port.h"
#include "modem/hayes_modem.h"
#include "pc/core/clock.h"
#include "tests/comm/comm_machine.h"

namespace kit {
namespace {
using testing::CommMachine;

std::vector<uint16_t> g_reported;
void RecordingHook(void*, uint16_t& code) {
  g_reported.push_back(code);
}

// The abort check ends, by default, only a wait that never lets the clock
// move on, so such a wait fails its test instead of hanging it.
constexpr int kFailSafePolls = 1'000'000;
int g_abort_polls = 0;
int g_abort_at = kFailSafePolls;  // the poll that answers true
bool AbortAtPoll() {
  ++g_abort_polls;
  return g_abort_polls >= g_abort_at;
}

class HayesErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<CommMachine>(std::vector<std::string>{"DOORPC_COM1=pair"});
    PortDriver.OpenPortWithLine(port_, 0, 38400, 0, 8, 1, 2000, 2000, kDefaultOptions);
    ASSERT_NE(port_, nullptr) << GetCommStatus();
    port_->ErrorHook = RecordingHook;
    port_->AbortCheck = AbortAtPoll;
    g_reported.clear();
    g_abort_polls = 0;
    g_abort_at = kFailSafePolls;
    NewModem(modem_, port_);
    ASSERT_NE(modem_, nullptr);
  }
  void TearDown() override {
    if (modem_) DisposeModem(modem_);
    machine_.reset();
  }

  // What the modem heard, after the line had time to carry it.
  std::string Heard() {
    CommMachine::Pass(20'000'000);
    return CommMachine::Peer().Take();
  }

  // Points the modem at a copy of its command table without the "+++" entry.
  void DropEscapeEntry() {
    std::memcpy(table_, modem_->CommandTable, kCommandTableSize);
    const uint8_t escape[] = {5, 0x00, '+', '+', '+', kCmdEscape};
    uint8_t* at = nullptr;
    for (size_t i = 0; i + sizeof escape <= sizeof table_; ++i)
      if (std::memcmp(table_ + i, escape, sizeof escape) == 0) at = table_ + i;
    ASSERT_NE(at, nullptr);
    std::memset(at, 0, sizeof escape);  // the length byte 0 ends the table here
    modem_->CommandTable = table_;
  }

  std::unique_ptr<CommMachine> machine_;
  ComPort* port_ = nullptr;
  HayesModem* modem_ = nullptr;
  uint8_t table_[kCommandTableSize] = {};
};

TEST_F(HayesErrorsTest, TheEscapeSendsItsEntryFromTheTable) {
  ModemEscape(modem_);
  EXPECT_EQ(Heard(), "+++");
  EXPECT_EQ(modem_->WaitForResult, 1);
}

struct MissingCase {
  const char* name;
  std::function<void(HayesModem*)> op;
};

TEST_F(HayesErrorsTest, ACommandMissingFromTheTableIsReportedAndNothingIsSent) {
  DropEscapeEntry();
  const MissingCase cases[] = {
      {"escape", [](HayesModem* m) { ModemEscape(m); }},
      {"escape by id", [](HayesModem* m) { ModemSendCommand(m, kCmdEscape, -1); }},
      {"id 18", [](HayesModem* m) { ModemSendCommand(m, 18, 1); }},
      {"id 0", [](HayesModem* m) { ModemSendCommand(m, 0, -1); }},
  };
  for (const MissingCase& c : cases) {
    for (uint8_t wait_for_result : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (wait_for_result ? ", waiting" : ""));
      g_reported.clear();
      modem_->WaitForResult = wait_for_result;
      int32_t ticks = CurrentTicks();
      c.op(modem_);
      EXPECT_EQ(GetCommStatus(), kStatusBadCommand);
      EXPECT_EQ(g_reported, std::vector<uint16_t>{kStatusBadCommand});
      EXPECT_EQ(modem_->WaitForResult, wait_for_result) << "the setting comes back";
      EXPECT_EQ(CurrentTicks(), ticks) << "no guard time, no pause";
      EXPECT_EQ(Heard(), "");
    }
  }
  // The rest of the table still serves.
  modem_->WaitForResult = 0;
  ModemSendCommand(modem_, kCmdHangUp, 0);
  EXPECT_EQ(GetCommStatus(), 0);
  EXPECT_EQ(Heard(), "ATH0\r");
}

struct AbortCase {
  uint16_t pause_ticks;
  int abort_at;
  uint16_t status;
  std::vector<uint16_t> reported;
  const char* heard;
};

TEST_F(HayesErrorsTest, TheAbortCheckEndsThePauseBeforeACommand) {
  const AbortCase cases[] = {
      {2, 1, kStatusPauseAborted, {kStatusPauseAborted}, ""},
      {2, 5, kStatusPauseAborted, {kStatusPauseAborted}, ""},
      {0, 1, 0, {}, "ATZ\r"},  // no pause, nothing to abort
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pause_ticks << " " << c.abort_at);
    g_reported.clear();
    g_abort_polls = 0;
    g_abort_at = c.abort_at;
    modem_->PauseTicks = c.pause_ticks;
    modem_->CommandFlags = kCmdEnd;
    ModemSendText(modem_, Text("ATZ"));
    EXPECT_EQ(GetCommStatus(), c.status);
    EXPECT_EQ(g_reported, c.reported);
    EXPECT_EQ(Heard(), c.heard);
  }
}

TEST_F(HayesErrorsTest, AnAbortedPauseEndsTheCommandWithoutWaitingForAResult) {
  g_abort_at = 1;
  ModemSendCommand(modem_, kCmdReset, -1);
  EXPECT_EQ(GetCommStatus(), kStatusPauseAborted);
  EXPECT_EQ(g_reported, std::vector<uint16_t>{kStatusPauseAborted})
      << "a result wait would have been aborted and reported as well";
  EXPECT_EQ(modem_->CommandFlags, 0);
  EXPECT_EQ(Heard(), "");
}

TEST_F(HayesErrorsTest, ThePauseRunsItsTimeOnTheHandDrivenClock) {
  int32_t ticks = CurrentTicks();
  modem_->CommandFlags = kCmdEnd;
  ModemSendText(modem_, Text("ATZ"));
  EXPECT_EQ(GetCommStatus(), 0);
  EXPECT_TRUE(g_reported.empty());
  EXPECT_GE(CurrentTicks() - ticks, 2);
  EXPECT_EQ(Heard(), "ATZ\r");
}

}  // namespace
}  // namespace kit
