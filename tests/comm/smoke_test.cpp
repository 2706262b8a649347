/*
 * Opens COM1 on the in-process line and passes a few characters each way, as a quick check that
 * machine, driver and port work together.
 */
#include <gtest/gtest.h>

#include "comm/com_port.h"
#include "comm_machine.h"

namespace kit {
namespace {
using testing::CommMachine;

TEST(Smoke, EchoThrough) {
  CommMachine m({"DOORPC_COM1=pair"});
  ComPort* p = nullptr;
  PortDriver.OpenPortWithLine(p, 0, 115200, 0, 8, 1, 100, 100, 0x77);
  ASSERT_EQ(CommStatus, 0);
  ASSERT_NE(p, nullptr);
  CommMachine::Peer().Send("hello");
  // At 115200 baud five characters take about 0.43 ms, so 2 ms is ample.
  CommMachine::Pass(2'000'000);
  EXPECT_EQ(p->RxCount, 5);
  for (char c : std::string("abc")) PortDriver.WriteChar(p, uint8_t(c));
  CommMachine::Pass(2'000'000);
  EXPECT_EQ(CommMachine::Peer().Take(), "abc");
  EXPECT_TRUE(CarrierPresent(p));
}

}  // namespace
}  // namespace kit
