// The three hot keys that end the door: Alt-Q hands the caller back to the
// board with the line up (exit code 1), Alt-H and Alt-L hang up (exit code
// 0), Alt-L after taking the caller's security level away.
#include <gtest/gtest.h>

#include <string>

#include "kit/core/door_startup.h"
#include "pc/core/pump.h"
#include "tests/kit/hot_key_fixture.h"

namespace kit {
namespace {

using namespace keytest;

class EndKeys : public SysopAtTheKeyboard {
 protected:
  int ExitCodeOfKey(uint8_t scan_code) {
    Type(0, scan_code, kAlt);
    return ExitCodeOf([] { GetKey(); });
  }
};

TEST_F(EndKeys, AltQThrowsTheCallerBackToTheBoardWithTheLineUp) {
  constexpr double kSpeed = 20;
  RunClockFast(kSpeed);
  int64_t start = pc::HostNowNs();
  EXPECT_EQ(ExitCodeOfKey(scan::kAltQ), 1);
  // The countdown: five times 200 ms.
  EXPECT_GE(pc::HostNowNs() - start, int64_t(1000 * kMs / kSpeed));
  // All of it left the chip before the door ended, "Poff!" included; one
  // round of the machine hands the last byte from the wire to the caller.
  pc::Pump();
  EXPECT_EQ(Received(),
            "\033[0;1;37m\033[40m\033[2J\033[H\a\r\n"
            "The Sysop is throwing you out of the door!\r\n"
            "Standby as control returns to My Board\r\n"
            "5 4 3 2 1 Poff!");
  EXPECT_EQ(peer_->HangUps(), 0);
  EXPECT_TRUE(peer_->Dtr());
  EXPECT_TRUE(peer_->Carrier());
}

TEST_F(EndKeys, AltHHangsUp) {
  EXPECT_EQ(ExitCodeOfKey(scan::kAltH), 0);
  EXPECT_EQ(peer_->HangUps(), 1);
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(pcedoor::SecurityLevel.Get(), 10);
}

TEST_F(EndKeys, AltLLocksTheCallerOutAndHangsUp) {
  PutFile("LOCKOUT", "You are locked out.");
  EXPECT_EQ(ExitCodeOfKey(scan::kAltL), 0);
  EXPECT_EQ(Received(), "You are locked out.\r\n");
  EXPECT_EQ(peer_->HangUps(), 1);
  EXPECT_EQ(pcedoor::SecurityLevel.Get(), 0);
  ASSERT_TRUE(WriteDropFileBack(MinutesLeft()));
  std::string drop = GetFile("PCEDOOR.DA0");
  EXPECT_EQ(pcedoor::SecurityLevel.Get(reinterpret_cast<const uint8_t*>(drop.data())), 0);
}

TEST_F(EndKeys, AltLWithoutALockoutFileStillLocksOut) {
  EXPECT_EQ(ExitCodeOfKey(scan::kAltL), 0);
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(peer_->HangUps(), 1);
  EXPECT_EQ(pcedoor::SecurityLevel.Get(), 0);
}

}  // namespace
}  // namespace kit
