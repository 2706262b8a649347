// Supervision while the kit waits or sends: inactivity warning and timeout,
// the time limit, carrier loss in a wait and in held output, local mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kit/core/board_files.h"
#include "pc/console/keyboard.h"
#include "pc/core/memory.h"
#include "tests/kit/key_input_fixture.h"

namespace kit {
namespace {

using keytest::kMs;
using keytest::kSecond;
using keytest::RemoteCall;

const char kInactivityWarning[] =
    "\033[1A\a\aWarning: Inactivity timeout in 60 sec.\033[1B\033[38D";
const char kTwoMinuteWarning[] =
    "\033[1A\a\aWarning: Less then 2 minutes remaining for this call.\033[1B\033[53D";
const char kNoCarrier[] = "No carrier..., Exiting with error level 99.";

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// The text of the local screen, row after row.
std::string LocalScreen() {
  std::string s;
  for (int i = 0; i < 80 * 25; ++i) s += char(pc::Mem().Byte(pc::kColourVideoSeg, uint16_t(i * 2)));
  return s;
}

class SupervisionTest : public RemoteCall {
 protected:
  void SetUp() override {
    RemoteCall::SetUp();
    step_ns_ = 100 * kMs;
  }
  // Machine time at which the caller first received `text`; -1 if never.
  int64_t FirstSeen(const std::string& text) {
    auto it = seen_.find(text);
    return it == seen_.end() ? -1 : it->second;
  }
  void Watch(const std::string& text) {
    At(0, [this, text] { Poll(text); });
  }

 private:
  void Poll(const std::string& text) {
    if (Received().find(text) != std::string::npos) {
      seen_[text] = Elapsed();
      return;
    }
    At(0, [this, text] { Poll(text); });
  }
  std::map<std::string, int64_t> seen_;
};

TEST_F(SupervisionTest, InactivityWarnsOnceThenEndsTheCallWithAHangUp) {
  // The board's TIMEOUT screen comes first; the last line carries a pipe code
  // that is translated even where the door has switched them off.
  char tmpl[] = "/tmp/timeoutXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  std::ofstream(dir / "TIMEOUT", std::ios::binary) << "Wake up!\r\n";
  express_cfg::DisplayDirectory.Set("C:" + dir.string() + "\\");
  Door().AnsiOn = 1;
  Door().PipeCodesOn = 0;
  Watch("Warning: Inactivity");
  Watch("VARNOK: Inactivity");
  int code = ExitCodeOf([] { GetKey(); });
  std::filesystem::remove_all(dir);
  EXPECT_EQ(code, 0);
  // Whole seconds are rounded: the 180th begins half a second early.
  EXPECT_GE(FirstSeen("VARNOK: Inactivity"), 179 * kSecond);
  EXPECT_LT(FirstSeen("VARNOK: Inactivity"), 186 * kSecond);
  EXPECT_GE(FirstSeen("Warning: Inactivity"), 119 * kSecond);
  EXPECT_LT(FirstSeen("Warning: Inactivity"), 126 * kSecond);
  std::string out = Received();
  EXPECT_EQ(Count(out, kInactivityWarning), 1u) << out;
  EXPECT_TRUE(
      std::regex_search(out, std::regex("Wake up!\r\n\r\n\033\\[0;37mVARNOK: Inactivity occured at "
                                        "12:0(2:59|3:0[0-2]) on Tuesday March 5, 1996\\.$")))
      << ::testing::PrintToString(out);
  EXPECT_EQ(peer_->HangUps(), 1);
}

TEST_F(SupervisionTest, AKeyBeforeTheTimeoutEndsTheWait) {
  SendAt(150 * kSecond, "k");
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(Count(Received(), kInactivityWarning), 1u);
  // The next wait has its own 180 seconds and its own warning.
  SendAt(Elapsed() + 170 * kSecond, "j");
  EXPECT_EQ(GetKey(), 'j');
  EXPECT_EQ(Count(Received(), kInactivityWarning), 2u);
  EXPECT_EQ(peer_->HangUps(), 0);
}

struct KeyInTheSamePassCase {
  const char* name;
  bool carrier;
  int minutes_allowed;  // -1: no time limit
  uint16_t timeout, warning;
  int exit_code;      // -1: the key is returned
  const char* shown;  // what the caller has received by then
};

// A key already waiting when the wait begins is taken in its first pass; the
// checks of that pass still run, so the key does not save the call.
TEST_F(SupervisionTest, AKeyWaitingDoesNotSkipTheChecksOfItsPass) {
  const KeyInTheSamePassCase cases[] = {
      {"carrier gone", false, -1, 180, 120, 99, ""},
      {"no minutes left", true, 0, 180, 120, 0,
       "Your time limit has expired, please call back tomorrow."},
      {"two minutes left", true, 2, 180, 120, -1, kTwoMinuteWarning},
      {"no inactivity allowed", true, -1, 0, 120, 0, "VARNOK: Inactivity occured at "},
      {"warning at once", true, -1, 180, 0, -1, "Warning: Inactivity timeout in 180 sec."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    DoorState& d = Door();
    d.StartHour = 12;
    d.StartMinute = 0;
    d.TimeLimitOn = c.minutes_allowed >= 0;
    d.MinutesAllowed = int16_t(c.minutes_allowed);
    d.InactivityTimeout = c.timeout;
    d.InactivityWarning = c.warning;
    peer_->Send("k");
    while (InputCount(d.Port) < 1 && yields_ < 1000) ReleaseTimeSlice();
    ASSERT_EQ(InputCount(d.Port), 1);
    peer_->SetCarrier(c.carrier);
    size_t before = Received().size();
    uint8_t key = 0;
    int code = ExitCodeOf([&key] { key = GetKey(); });
    EXPECT_EQ(code, c.exit_code);
    if (code == -1) {
      EXPECT_EQ(key, 'k');
    }
    // What was sent in the wait may still be on its way.
    auto sent = [&] { return Received().substr(before); };
    for (int i = 0; i < 1000 && sent().find(c.shown) == std::string::npos; ++i) ReleaseTimeSlice();
    EXPECT_NE(sent().find(c.shown), std::string::npos) << ::testing::PrintToString(sent());
    if (!c.carrier) {
      EXPECT_NE(LocalScreen().find(kNoCarrier), std::string::npos);
    }
  }
}

bool ConsumeF1(uint8_t& key) {
  return key == key::kF1;
}

TEST_F(SupervisionTest, AConsumedHotKeyRestartsTheTimeout) {
  SetSysopKeyHandler(ConsumeF1);
  At(150 * kSecond, [] { pc::KeyboardBufferPut(0x3B00); });  // F1
  Watch("VARNOK: Inactivity");
  int code = ExitCodeOf([] { GetKey(); });
  EXPECT_EQ(code, 0);
  EXPECT_GE(FirstSeen("VARNOK: Inactivity"), 329 * kSecond);
  EXPECT_LT(FirstSeen("VARNOK: Inactivity"), 336 * kSecond);
}

TEST_F(SupervisionTest, TheTimeLimitWarnsAtTwoMinutesAndEndsAtZero) {
  DoorState& d = Door();
  d.TimeLimitOn = 1;
  d.StartHour = 12;
  d.StartMinute = 0;
  d.MinutesAllowed = 3;
  d.InactivityWarning = 60000;
  d.InactivityTimeout = 60000;
  Watch("Warning: Less then");
  Watch("Your time limit");
  int code = ExitCodeOf([] { GetKey(); });
  EXPECT_EQ(code, 0);
  // 12:03 is the first minute with nothing left.
  EXPECT_GE(FirstSeen("Your time limit"), 180 * kSecond);
  EXPECT_LT(FirstSeen("Your time limit"), 186 * kSecond);
  EXPECT_GE(FirstSeen("Warning: Less then"), 60 * kSecond);
  EXPECT_LT(FirstSeen("Warning: Less then"), 66 * kSecond);
  std::string out = Received();
  EXPECT_EQ(Count(out, kTwoMinuteWarning), 1u) << out;
  EXPECT_NE(out.find("Your time limit has expired, please call back tomorrow."), std::string::npos)
      << out;
  EXPECT_EQ(peer_->HangUps(), 1);
}

TEST_F(SupervisionTest, WithoutTheTimeLimitNothingWarnsOrEnds) {
  DoorState& d = Door();
  d.TimeLimitOn = 0;
  d.MinutesAllowed = 3;
  d.StartHour = 12;
  d.InactivityWarning = 60000;
  d.InactivityTimeout = 60000;
  SendAt(300 * kSecond, "k");
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(Received().find("Warning"), std::string::npos);
}

TEST_F(SupervisionTest, CarrierLossInAWaitEndsWithNinetyNine) {
  At(5 * kSecond, [this] { peer_->SetCarrier(false); });
  int code = ExitCodeOf([] { GetKey(); });
  EXPECT_EQ(code, 99);
  EXPECT_LT(Elapsed(), 6 * kSecond);
  EXPECT_NE(LocalScreen().find(kNoCarrier), std::string::npos);
  EXPECT_EQ(Received().find("No carrier"), std::string::npos);  // the caller is gone
}

struct HeldOutputCase {
  const char* name;
  bool carrier_drops;  // else the caller's CTS comes back
  int exit_code;       // -1: SendChar returned
};

TEST_F(SupervisionTest, HeldOutputWaitsForRoomButNotForADroppedCaller) {
  const HeldOutputCase cases[] = {
      {"caller drops", true, 99},
      {"flow resumes", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    peer_->SetCts(false);     // the caller holds our output
    const int kBytes = 6000;  // more than the transmit ring holds
    int64_t release = 3 * kSecond;
    if (c.carrier_drops)
      At(release, [this] { peer_->SetCarrier(false); });
    else
      At(release, [this] { peer_->SetCts(true); });
    int code = ExitCodeOf([] {
      for (int i = 0; i < kBytes; ++i) SendChar(uint8_t('a' + i % 26));
    });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_GE(Elapsed(), release);
    if (c.carrier_drops) {
      EXPECT_NE(LocalScreen().find(kNoCarrier), std::string::npos);
    } else {
      while (int(Received().size()) < kBytes && yields_ < 100000) ReleaseTimeSlice();
      EXPECT_EQ(int(Received().size()), kBytes);
    }
  }
}

// A caller who stops reading while output is pending cannot keep the node:
// held output ends the call as a key wait would, by the inactivity limit or
// by the time limit.
TEST_F(SupervisionTest, OutputHeldForTheInactivityLimitOrPastTheTimeLimitEndsTheCall) {
  struct Case {
    const char* name;
    bool time_limit;  // one minute left, else all the time in the world
    int64_t ends_after, ends_before;
  } cases[] = {
      {"inactivity limit", false, 179 * kSecond, 200 * kSecond},
      {"time limit", true, 59 * kSecond, 80 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    DoorState& d = Door();
    d.TimeLimitOn = c.time_limit;
    d.StartHour = 12;
    d.StartMinute = 0;
    d.MinutesAllowed = 1;
    peer_->SetCts(false);  // the caller reads nothing more
    int code = ExitCodeOf([] {
      for (int i = 0; i < 2'000'000; ++i) SendChar(uint8_t('a' + i % 26));
    });
    EXPECT_EQ(code, 0);
    EXPECT_GE(Elapsed(), c.ends_after);
    EXPECT_LT(Elapsed(), c.ends_before);
    EXPECT_EQ(peer_->HangUps(), 1);
  }
}

TEST_F(SupervisionTest, OutputThatKeepsMovingIsNotCutOff) {
  // The caller takes a few characters every 100 seconds: each wait for room
  // is short of the limit, though the whole output takes far longer.
  peer_->SetCts(false);
  for (int t = 1; t <= 20; ++t) {
    At(t * 100 * kSecond, [this] { peer_->SetCts(true); });
    At(t * 100 * kSecond + 50 * kMs, [this] { peer_->SetCts(false); });
  }
  const int kBytes = 5000 + 10;  // the transmit ring and a few more
  int code = ExitCodeOf([] {
    for (int i = 0; i < kBytes; ++i) SendChar('x');
  });
  EXPECT_EQ(code, -1) << Elapsed() / kSecond << " s, " << Received().size() << " received";
  EXPECT_GT(Elapsed(), 250 * kSecond);
  EXPECT_EQ(peer_->HangUps(), 0);
}

TEST_F(SupervisionTest, LocalModeLeavesThePortAlone) {
  Door().LocalMode = 1;
  Door().CarrierWatch = 0;
  peer_->Send("r");
  while (InputCount(Door().Port) < 1 && yields_ < 1000) ReleaseTimeSlice();
  ASSERT_TRUE(pc::KeyboardBufferPut(0x1E61));
  EXPECT_EQ(GetKey(), 'a');
  FlushAll();
  EXPECT_EQ(InputCount(Door().Port), 1);  // neither read nor purged
  EXPECT_EQ(ExitCodeOf([] { EndCall(); }), 0);
  EXPECT_EQ(peer_->HangUps(), 0);
  EXPECT_TRUE(peer_->Dtr());
}

TEST_F(SupervisionTest, EndCallHangsUpByDtrAndEndsWithZero) {
  EXPECT_EQ(ExitCodeOf([] { EndCall(); }), 0);
  EXPECT_EQ(peer_->HangUps(), 1);
  EXPECT_EQ(Received(), "");  // no command was sent to the modem
}

TEST_F(SupervisionTest, EndCallLetsTheLastWordsOutButNotForever) {
  const std::string words(300, '.');
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "the caller holds the output" : "output flows");
    TearDown();
    SetUp();
    step_ns_ = 5 * kMs;  // a yield moves a character or two: give the drain its yields
    peer_->SetCts(!held);
    for (char ch : words) SendChar(uint8_t(ch));
    int64_t ended = Elapsed();
    EXPECT_EQ(ExitCodeOf([] { EndCall(); }), 0);
    EXPECT_EQ(peer_->HangUps(), 1);
    if (held) {
      EXPECT_GE(Elapsed() - ended, 9 * kSecond);
      EXPECT_LT(Elapsed() - ended, 12 * kSecond);
    } else {
      EXPECT_EQ(Received(), words);
    }
  }
}

}  // namespace
}  // namespace kit
