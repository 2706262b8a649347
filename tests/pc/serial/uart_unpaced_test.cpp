// The UART on an unpaced line (cps=max): a run of output costs no time, the
// first character a program writes waits for the machine's next look at the
// host, and a program that waits on the chip for it never waits in vain.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "pc/core/cpu.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;
using testing::UartPorts;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kThre = 0x20, kTemt = 0x40;

class UartUnpacedTest : public ::testing::Test {
 protected:
  UartUnpacedTest() : machine_({"DOORPC_COM1=pair,cps=max", "DOORPC_UART=16550A"}) {
    u.SetDivisor(1, 0x03);
    u.Out(4, 0x0B);  // DTR, RTS, OUT2
  }
  SerialMachine machine_;
  UartPorts u{kCom1};
  PairPeer& peer = *ComPeer(1);
};

// A ring-fed driver as the kit's: the program puts characters in a ring and
// starts the transmitter only when it is idle; the interrupt service sends
// one character per THRE interrupt and turns the interrupt off when the ring
// is empty.
struct RingDriver {
  UartPorts u{kCom1};
  std::string ring;
  bool idle = true;
  int interrupts = 0;

  void Install() {
    SetVector(0x0C, RegisterRomHandler([this](Registers&) { Service(); }));
    PortOut(0x21, PortIn(0x21) & ~0x10);
  }
  void SendNext() {
    u.Out(1, 0x0F);
    while (!(u.In(5) & kThre)) {
    }
    u.Out(0, uint8_t(ring[0]));
    ring.erase(0, 1);
    idle = false;
  }
  void Service() {
    ++interrupts;
    for (uint8_t iir = u.In(2); !(iir & 1); iir = u.In(2)) {
      if ((iir & 0x0E) != 0x02) continue;
      idle = true;
      u.In(5);
      if (ring.empty()) {
        u.Out(1, 0x0D);
      } else {
        SendNext();
      }
    }
    PortOut(0x20, 0x20);
  }
  void Write(char c) {
    InterruptsOff off;
    ring += c;
    if (idle) SendNext();
  }
};

TEST_F(UartUnpacedTest, ARunWrittenByTheProgramGoesOutInOneBurstAtTheNextRound) {
  RingDriver d;
  d.Install();
  std::string text;
  for (int i = 0; i < 500; ++i) text += char('!' + i % 90);
  for (char c : text) d.Write(c);  // port accesses are safe points, none a round yet
  Pump(0);
  EXPECT_EQ(peer.Take(), text);
  // Not one interrupt per character: the run gathered in the ring.
  EXPECT_LE(d.interrupts, 5);
  EXPECT_EQ(u.In(5) & (kThre | kTemt), kThre | kTemt);
}

TEST_F(UartUnpacedTest, AProgramPollingForRoomLosesNothingAndNeedsNoRound) {
  // Each character is written after one look at THRE, as an unbuffered
  // writer does: the held first one must not make the third find no room.
  const std::string text = "polled output, one look at LSR apiece";
  for (char c : text) {
    ASSERT_TRUE(u.In(5) & kThre) << "before '" << c << "'";
    u.Out(0, uint8_t(c));
  }
  // Waiting for the transmitter to be empty ends without a pump round.
  bool empty = false;
  for (int i = 0; i < 3 && !empty; ++i) empty = u.In(5) & kTemt;
  EXPECT_TRUE(empty);
  Pump(0);
  EXPECT_EQ(peer.Take(), text);
}

TEST_F(UartUnpacedTest, HeldCharacterLeavesBeforeLoopbackStarts) {
  u.Out(0, 'z');
  u.Out(4, 0x1B);  // loopback: the character was already on its way out
  Pump(0);
  u.Out(4, 0x0B);
  Pump(0);
  EXPECT_EQ(peer.Take(), "z");
  EXPECT_FALSE(u.In(5) & 0x01) << "nothing came back through the loop";
}

TEST(UartUnpacedYield, AYieldAfterOneCharacterDoesNotSleepOnIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  {
    std::string com1 = "DOORPC_COM1=fd:" + std::to_string(sv[1]) + ",cps=max";
    SerialMachine m({com1});
    MachineClock().SetHostTime();  // a yield that waits, waits for real
    UartPorts u{kCom1};
    u.Out(4, 0x03);
    WakeBy(HostNowNs() + 50'000'000);
    Yield();        // what the start-up brought in is looked at
    u.Out(0, '?');  // a prompt, then the program waits for the caller
    // Nothing else is due: a yield that waited on the held prompt would
    // sleep until this wake-up (a hung node without it).
    int64_t start = HostNowNs();
    WakeBy(start + 3'000'000'000);
    Yield();
    EXPECT_LT(HostNowNs() - start, 1'500'000'000);
    Pump(0);
    char got = 0;
    EXPECT_EQ(recv(sv[0], &got, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(got, '?');
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace pc
