// The Hayes modem object against a scripted modem on the machine's
// in-process line: commands as the modem hears them, verbal and numeric
// results, echo, CONNECT speeds, and the hang-ups.
#include "modem/hayes_modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "comm/com_port.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/dos/memory.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace kit {
namespace {

// The modem at the far end of COM1: it hears the machine's bytes and, when
// what it heard since its last answer ends in the next trigger, answers
// with that trigger's reply (after echoing the trigger, when echo is on).
class ScriptedModem : public pc::PumpClient {
 public:
  // Joining the pump makes Prepare and Service run whenever the machine pumps, inside the modem's
  // own waits too. The destructor leaves it again, and TearDown destroys the object before
  // pc::Shutdown.
  explicit ScriptedModem(pc::PairPeer* peer) : peer_(peer) { pc::AddPumpClient(this); }
  ~ScriptedModem() override { pc::RemovePumpClient(this); }

  // Steps are used strictly in the order they were added: only the front one is compared, so a
  // later trigger heard too early gets no answer.
  void Expect(std::string trigger, std::string reply) {
    script_.emplace_back(std::move(trigger), std::move(reply));
  }
  bool echo = false;
  std::string heard;              // every byte the modem received
  std::vector<int64_t> heard_at;  // and when (machine ns), byte by byte
  // BIOS tick counts at which DTR went low and came back.
  std::vector<std::pair<bool, uint32_t>> dtr_changes;

  void Prepare(std::vector<pollfd>&, int64_t& deadline) override {
    deadline = std::min(deadline, pc::HostNowNs() + 1'000'000);
  }
  void Service(const pollfd*, size_t, int64_t) override {
    bool dtr = peer_->Dtr();
    if (dtr != last_dtr_) {
      dtr_changes.emplace_back(dtr, pc::MachineClock().TicksSinceMidnight());
      last_dtr_ = dtr;
    }
    std::string got = peer_->Take();
    heard += got;
    // Bytes taken in one call all get the same time, and heard_at stays as long as heard, so an
    // index into one serves for the other.
    heard_at.insert(heard_at.end(), got.size(), pc::MachineClock().NowNs());
    pending_ += got;
    // Without a script the bytes still gather in pending_, so a trigger added later can match what
    // was heard before it was added.
    if (script_.empty()) return;
    const std::string& trigger = script_.front().first;
    if (pending_.size() >= trigger.size() &&
        pending_.compare(pending_.size() - trigger.size(), trigger.size(), trigger) == 0) {
      if (echo) peer_->Send(trigger);
      peer_->Send(script_.front().second);
      script_.pop_front();
      // Starting afresh keeps an answered trigger from matching again: after the reply to +++ the
      // next match needs all of ATH0 and its return.
      pending_.clear();
    }
  }

 private:
  pc::PairPeer* peer_;
  std::deque<std::pair<std::string, std::string>> script_;
  std::string pending_;
  // True because the port is opened, with DTR up, before this object exists. Starting from false
  // would record a rise at the first Service and give the DTR hang-up three changes instead of
  // two.
  bool last_dtr_ = true;
};

constexpr int64_t kNsPerTick = 54'925'494;  // 65536 / 1193180 s

// The hook is a plain function without a fixture to write to, so its codes go here and outlive a
// test. SetUp empties the list, and the table of results does so again for each case.
std::vector<uint16_t> g_hooked;

void RecordingHook(void*, uint16_t& code) {
  g_hooked.push_back(code);
}

class HayesModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char com1[] = "DOORPC_COM1=pair";
    static char console[] = "DOORPC_CONSOLE=none";
    static char* env[] = {com1, console, nullptr};
    static char name[] = "DOOR";
    static char* argv[] = {name, nullptr};
    pc::Boot(1, argv, env);
    StartSerialLayer();
    peer_ = pc::ComPeer(1);
    ASSERT_NE(peer_, nullptr);
    peer_->SetCarrier(true);
    PortDriver.OpenPortWithLine(port_, 0, 38400, 0, 8, 1, 2000, 2000, kDefaultOptions);
    ASSERT_NE(port_, nullptr) << GetCommStatus();
    port_->ErrorHook = RecordingHook;
    g_hooked.clear();
    modem_script_ = std::make_unique<ScriptedModem>(peer_);
    NewModem(modem_, port_);
    ASSERT_NE(modem_, nullptr);
  }
  // gtest runs this even when an assertion stopped SetUp, hence the null checks. The modem goes
  // before the port it uses, and the script leaves the pump before the machine shuts down.
  void TearDown() override {
    if (modem_) DisposeModem(modem_);
    modem_script_.reset();
    if (port_) PortDriver.ClosePort(port_);
    pc::Shutdown();
  }

  pc::PairPeer* peer_ = nullptr;
  ComPort* port_ = nullptr;
  HayesModem* modem_ = nullptr;
  std::unique_ptr<ScriptedModem> modem_script_;
};

// A number of -1 leaves the digits out, as in ATZ, while 0 is sent as a digit, as in ATH0.
struct SentCase {
  uint8_t id;
  int32_t number;
  const char* heard;
};

TEST_F(HayesModemTest, CommandsAreBuiltFromTheTable) {
  const SentCase cases[] = {
      {kCmdHangUp, 0, "ATH0\r"}, {kCmdReset, -1, "ATZ\r"},  {kCmdDialId, 5551234, "ATD5551234\r"},
      {kCmdRepeat, -1, "A/"},    {kCmdEscape, -1, "+++"},   {11, 0, "ATS0\r"},
      {19, 1, "AT&C1\r"},        {kCmdAnswer, -1, "ATA\r"},
  };
  modem_->WaitForResult = 0;
  modem_->PauseTicks = 0;  // what takes time is then the modem's pace alone
  for (const auto& c : cases) {
    modem_script_->heard.clear();
    modem_script_->heard_at.clear();
    int64_t start = pc::MachineClock().NowNs();
    ModemSendCommand(modem_, c.id, c.number);
    EXPECT_EQ(GetCommStatus(), 0);
    DrainOutput(port_, 182);
    // The far end records bytes only when it is served, so the pump runs on for up to 100 rounds;
    // the bound lets a lost byte fail the comparison instead of hanging the test.
    for (int i = 0; i < 100 && modem_script_->heard.size() < strlen(c.heard); ++i)
      pc::Pump(1'000'000);
    EXPECT_EQ(modem_script_->heard, c.heard) << int(c.id);
    // Every character waits its delay before it goes: the last cannot be
    // heard before all the delays have passed.
    ASSERT_FALSE(modem_script_->heard_at.empty());
    // For ATH0 and its return that is five delays: 5 * kCharDelayMs milliseconds, times 1'000'000
    // for nanoseconds.
    EXPECT_GE(modem_script_->heard_at.back() - start,
              int64_t(strlen(c.heard)) * kCharDelayMs * 1'000'000)
        << int(c.id);
  }
}

TEST_F(HayesModemTest, AnIdNotInTheTableSendsNothing) {
  ModemSendCommand(modem_, 18, -1);
  EXPECT_EQ(GetCommStatus(), kStatusBadCommand);
  EXPECT_EQ(g_hooked, std::vector<uint16_t>{kStatusBadCommand});
  pc::Pump(10'000'000);
  EXPECT_EQ(modem_script_->heard, "");
}

TEST_F(HayesModemTest, ATextEndingInACarriageReturnGetsNoSecondOne) {
  modem_->CommandFlags = kCmdEnd;
  ModemSendText(modem_, "ATX4\r");
  modem_->CommandFlags = kCmdEnd;
  ModemSendText(modem_, "ATM0");
  DrainOutput(port_, 182);
  // Ten is two lines of five bytes. A second return after ATX4 would take the sixth place and push
  // the rest along, so the comparison would fail.
  for (int i = 0; i < 100 && modem_script_->heard.size() < 10; ++i) pc::Pump(1'000'000);
  EXPECT_EQ(modem_script_->heard, "ATX4\rATM0\r");
}

struct ResultCase {
  const char* name;
  const char* reply;
  const char* tag;  // CorrectionTag
  uint16_t status;
  int32_t speed;
  bool corrected;
  int16_t code;          // LastCode
  const char* response;  // LastResponse
};

TEST_F(HayesModemTest, ResultsInWordsAndInNumbers) {
  const ResultCase cases[] = {
      {"OK", "\r\nOK\r\n", "", 0, 0, false, -1, "OK"},
      {"ok in lower case", "\r\nok\r\n", "", 0, 0, false, -1, "ok"},
      {"CONNECT with speed and tag", "\r\nCONNECT 14400/ARQ\r\n", "ARQ", kStatusConnect, 14400,
       true, -1, "CONNECT 14400/ARQ"},
      {"tag not set", "\r\nCONNECT 14400/ARQ\r\n", "", kStatusConnect, 14400, false, -1,
       "CONNECT 14400/ARQ"},
      {"CONNECT alone", "\r\nCONNECT\r\n", "", kStatusConnect, 0, false, -1, "CONNECT"},
      {"NO DIALTONE", "\r\nNO DIALTONE\r\n", "", 19944, 0, false, -1, "NO DIALTONE"},
      {"BUSY", "\r\nBUSY\r\n", "", 19945, 0, false, -1, "BUSY"},
      {"NO CARRIER", "\r\nNO CARRIER\r\n", "", 19943, 0, false, -1, "NO CARRIER"},
      {"NO ANSWER", "\r\nNO ANSWER\r\n", "", 19947, 0, false, -1, "NO ANSWER"},
      {"ERROR", "\r\nERROR\r\n", "", 19950, 0, false, -1, "ERROR"},
      {"RING", "\r\nRING\r\n", "", 9942, 0, false, -1, "RING"},
      {"VOICE", "\r\nVOICE\r\n", "", kStatusOther, 0, false, -1, "VOICE"},
      {"numeric 0", "0\r", "", 0, 0, false, 0, ""},
      {"numeric 1", "1\r", "", kStatusConnect, 0, false, 1, ""},
      {"numeric 5", "5\r", "", kStatusConnect, 1200, false, 5, ""},
      {"numeric 10", "10\r", "", kStatusConnect, 2400, false, 10, ""},
      {"numeric 3", "3\r", "", 19943, 0, false, 3, ""},
      {"numeric 9", "9\r", "", kStatusOther, 0, false, 9, ""},
      {"numeric 12, not in the table", "12\r", "", kStatusOther, 0, false, 12, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modem_->CorrectionTag = c.tag;
    // A result without CONNECT leaves the speed alone, so the 14400 of an earlier case would
    // otherwise still stand when NO DIALTONE expects 0.
    modem_->ConnectSpeed = 0;
    modem_->ErrorCorrected = 0;
    g_hooked.clear();
    // The reply is set up first because ModemSendCommand waits for the result before it returns.
    modem_script_->Expect("ATH0\r", c.reply);
    ModemSendCommand(modem_, kCmdHangUp, 0);
    EXPECT_EQ(GetCommStatus(), c.status);
    EXPECT_EQ(modem_->ConnectSpeed, c.speed);
    EXPECT_EQ(bool(modem_->ErrorCorrected), c.corrected);
    EXPECT_EQ(modem_->LastCode, c.code);
    EXPECT_EQ(modem_->LastResponse.Str(), c.response);
    EXPECT_EQ(bool(modem_->VerbalResults), c.code < 0);
    // What the port's error hook heard: the reported codes only.
    std::vector<uint16_t> hooked;
    // A result with no status of its own ends as kStatusOther, yet the hook hears
    // kStatusBadResult. Failures are reported as they stand, BUSY as 19945, while OK, CONNECT and
    // RING (9942) stay below 10000 and do not reach the hook.
    if (c.status == kStatusOther) hooked = {kStatusBadResult};
    if (c.status > 10000) hooked = {c.status};
    EXPECT_EQ(g_hooked, hooked);
  }
}

TEST_F(HayesModemTest, ABlankLineBeforeTheResultIsSkippedWithEitherLineEnd) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "line end kept" : "line end dropped");
    // With the line end kept, a blank line arrives as its terminator; with it dropped, as an empty
    // text. The two before CONNECT have to be passed over in both forms.
    if (keep)
      OptionsOn(port_, kOptKeepTerm);
    else
      OptionsOff(port_, kOptKeepTerm);
    modem_script_->Expect("ATA\r", "\r\n\r\nCONNECT 2400\r\n");
    ModemSendCommand(modem_, kCmdAnswer, -1);
    EXPECT_EQ(GetCommStatus(), kStatusConnect);
    EXPECT_EQ(modem_->ConnectSpeed, 2400);
    EXPECT_EQ(modem_->LastResponse.Str(), "CONNECT 2400");
  }
}

TEST_F(HayesModemTest, AnEchoedCommandIsSkipped) {
  // ATZ comes back ahead of the reply, so the first line to read is the command itself; taken for
  // a result, it would end the wait before OK.
  modem_script_->echo = true;
  modem_script_->Expect("ATZ\r", "\r\nOK\r\n");
  ModemSendCommand(modem_, kCmdReset, -1);
  EXPECT_EQ(GetCommStatus(), 0);
  EXPECT_EQ(modem_->LastResponse.Str(), "OK");
}

TEST_F(HayesModemTest, ASpeedIsKeptUntilTheNextConnect) {
  modem_script_->Expect("ATA\r", "\r\nCONNECT 9600/V42\r\n");
  ModemSendCommand(modem_, kCmdAnswer, -1);
  EXPECT_EQ(modem_->ConnectSpeed, 9600);
  // An OK carries no speed and must leave the 9600 in place; a hang-up through ModemHangUp is what
  // sets it back to 0.
  modem_script_->Expect("ATE0\r", "\r\nOK\r\n");
  ModemSendCommand(modem_, kCmdEcho, 0);
  EXPECT_EQ(modem_->ConnectSpeed, 9600);
}

TEST_F(HayesModemTest, AGarbledResultIsReportedAndDiscarded) {
  modem_script_->Expect("ATH0\r", "#&!\r\n");
  ModemSendCommand(modem_, kCmdHangUp, 0);
  EXPECT_EQ(GetCommStatus(), kStatusBadResult);
  // What is left of the bad line must not stay in the port, where the next command would read it
  // as its own result.
  EXPECT_EQ(InputCount(port_), 0);
}

TEST_F(HayesModemTest, ASilentModemTimesOut) {
  modem_->ResultTicks = 4;
  ModemSendCommand(modem_, kCmdHangUp, 0);
  EXPECT_EQ(GetCommStatus(), 12923);
}

TEST_F(HayesModemTest, HangUpByDtrDropsItForEightTicksAndSendsNothing) {
  modem_->ConnectSpeed = 14400;
  ModemHangUp(modem_, 0, true);
  EXPECT_EQ(GetCommStatus(), 0);
  EXPECT_EQ(modem_->ConnectSpeed, 0);
  pc::Pump(10'000'000);
  EXPECT_EQ(peer_->HangUps(), 1);
  EXPECT_TRUE(peer_->Dtr());
  EXPECT_EQ(modem_script_->heard, "");
  const auto& changes = modem_script_->dtr_changes;
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[0].first);
  EXPECT_TRUE(changes[1].first);
  EXPECT_GE(changes[1].second - changes[0].second, 8u);
}

TEST_F(HayesModemTest, HangUpByEscapeSendsPlusesThenH) {
  modem_script_->echo = true;
  modem_script_->Expect("+++", "\r\nOK\r\n");
  modem_script_->Expect("ATH0\r", "\r\nOK\r\n");
  modem_->ConnectSpeed = 2400;
  int64_t start = pc::MachineClock().NowNs();
  ModemHangUp(modem_, 0, false);
  EXPECT_EQ(GetCommStatus(), 0);
  // The guard checks below index heard_at at 0, 2 and 3: the first plus, the last plus and the A
  // that follows. The assertion makes sure that those entries exist.
  ASSERT_EQ(modem_script_->heard, "+++ATH0\r");
  // The modem takes the pluses as an escape only with a guard time of
  // silence on both sides.
  const std::vector<int64_t>& at = modem_script_->heard_at;
  const int64_t guard = kEscapeGuardTicks * kNsPerTick;
  EXPECT_GE(at[0] - start, guard);
  // The last plus is heard at once; two ticks allow for a slow host.
  EXPECT_GE(at[3] - at[2], guard - 2 * kNsPerTick);
  EXPECT_EQ(modem_->ConnectSpeed, 0);
  EXPECT_EQ(peer_->HangUps(), 0);
  EXPECT_EQ(modem_->WaitForResult, 1);
}

TEST_F(HayesModemTest, NewModemAnswersNilWhenTheHeapIsFull) {
  // Disposed of first so that the count in before is of a heap without this modem, and set to null
  // so that TearDown does not free it twice.
  DisposeModem(modem_);
  modem_ = nullptr;
  size_t before = pc::MemAvail();
  std::vector<std::pair<void*, size_t>> taken;
  // Sizes halve from 32768 to 8, each taken until the heap refuses, so the smaller blocks fill the
  // gaps the larger ones leave.
  for (size_t size = 0x8000; size >= 8; size /= 2) {
    while (void* p = pc::HeapAlloc(size)) taken.emplace_back(p, size);
  }
  HayesModem* m = reinterpret_cast<HayesModem*>(1);
  NewModem(m, port_);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(GetCommStatus(), kStatusNoMemory);
  for (auto& [p, size] : taken) pc::HeapFree(p, size);
  EXPECT_EQ(pc::MemAvail(), before);
  NewModem(m, port_);
  ASSERT_NE(m, nullptr);
  // The record and its tables are in the program's memory, which the
  // swapping executor moves out and back.
  EXPECT_TRUE(pc::Mem().Contains(m));
  EXPECT_TRUE(pc::Mem().Contains(m->CommandTable));
  EXPECT_TRUE(pc::Mem().Contains(m->CodeTable));
  // The tables fit in the same figure: the whole cost is the record size plus at most 15 bytes.
  EXPECT_GE(before - pc::MemAvail(), kModemRecordSize);
  EXPECT_LT(before - pc::MemAvail(), kModemRecordSize + 16);
  DisposeModem(m);
  EXPECT_EQ(pc::MemAvail(), before);
}

}  // namespace
}  // namespace kit
