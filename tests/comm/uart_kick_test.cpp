// Starting the UART's transmit chain through the driver's kick slot: a kick
// restarts output that waits in the ring, and a kick on an empty ring sends
// nothing (the slot under the ring's take position holds an old character).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "comm_machine.h"
#include "pc/core/cpu.h"

namespace kit {
namespace {
using testing::CommMachine;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kCharNs = 4'166'667;  // 10 bits at 2400 baud

void Chars(int n) {
  CommMachine::Pass(int64_t(n + 2) * kCharNs, kMs);
}

struct KickTest : ::testing::Test {
  void Open(uint16_t tx_size) {
    machine = std::make_unique<CommMachine>(std::vector<std::string>{"DOORPC_COM1=pair"});
    PortDriver.OpenPortWithLine(p, 0, 2400, 0, 8, 1, 100, tx_size, 0x77);
    ASSERT_EQ(CommStatus, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->TxSize, tx_size);
    ASSERT_EQ(PortDriver.KickTransmitter, UartKickTransmitter);
  }
  void Write(std::string_view s) {
    for (char c : s) PortDriver.WriteChar(p, uint8_t(c));
  }
  pc::PairPeer& Peer() { return CommMachine::Peer(); }
  std::unique_ptr<CommMachine> machine;
  ComPort* p = nullptr;
};

TEST_F(KickTest, AKickOnAnEmptyRingSendsNoStaleCharacter) {
  Open(10);
  // A full turn of the ring: the take position is back on the 'a'.
  Write("abcdefghij");
  Chars(12);
  ASSERT_EQ(Peer().Take(), "abcdefghij");
  ASSERT_EQ(p->TxCount, 0);
  ASSERT_EQ(p->TxIdle, 1) << "the chain has stopped";
  {
    pc::InterruptsOff off;
    PortDriver.KickTransmitter(p);
  }
  Chars(6);
  EXPECT_EQ(Peer().Take(), "");
  EXPECT_EQ(p->TxCount, 0);
  EXPECT_EQ(p->TxIdle, 1);
  Write("e");
  Chars(3);
  EXPECT_EQ(Peer().Take(), "e") << "the chain starts as before";
  EXPECT_EQ(p->TxCount, 0);
}

TEST_F(KickTest, AKickRestartsOutputThatWaitsInTheRing) {
  Open(100);
  PortDriver.ConfigSoftwareFlow(p, true, 0, 0, kObeyXoff);
  ASSERT_EQ(CommStatus, 0);
  Peer().Send("\x13");
  Chars(1);
  Write("held");
  Chars(8);
  ASSERT_EQ(Peer().Take(), "");
  ASSERT_EQ(p->TxCount, 4);
  // The foreground lets the hold go without a received XON: nothing sends
  // until the chain is kicked.
  {
    pc::InterruptsOff off;
    p->PeerXoff = 0;
  }
  Chars(8);
  EXPECT_EQ(Peer().Take(), "");
  {
    pc::InterruptsOff off;
    PortDriver.KickTransmitter(p);
  }
  Chars(8);
  EXPECT_EQ(Peer().Take(), "held");
  EXPECT_EQ(p->TxCount, 0);
  EXPECT_EQ(p->TxIdle, 1);
}

}  // namespace
}  // namespace kit
