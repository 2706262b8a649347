#include <gtest/gtest.h>

#include "comm/com_port.h"
#include "comm/comm_utils.h"
#include "kit/core/board_files.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/core/kit_startup.h"
#include "modem/hayes_modem.h"
#include "pc/console/console.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace kit {
namespace {

class MinutesLeftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char* no_env[] = {nullptr};
    pc::Boot(0, nullptr, no_env);
    ResetDoorState();
  }
  void TearDown() override { pc::Shutdown(); }
};

TEST_F(MinutesLeftTest, CountsTheMinutesSinceTheStartAcrossMidnight) {
  struct Case {
    uint16_t start_hour, start_minute;
    int16_t allowed;
    uint16_t hour, minute;
    int16_t left;
  } cases[] = {
      {10, 0, 60, 10, 0, 60},
      {10, 15, 60, 10, 45, 30},
      {10, 50, 60, 12, 5, -15},  // over the limit: negative
      {23, 50, 30, 0, 10, 10},   // the step from 23 to 0
      {22, 50, 90, 0, 10, 10},   // a longer call across midnight: not 1450
      {20, 0, 300, 1, 0, 0},
      {0, 0, 0, 0, 0, 0},
      {0, 0, 0, 13, 37, -817},  // no drop file: minus the minutes since midnight
      {12, 0, 100, 12, 0, 100},
      {12, 0, -32768, 12, 1, -32768},  // the field's lowest value does not wrap to 32767
      {12, 0, -32768, 23, 59, -32768},
      {12, 0, 32767, 12, 1, 32766},
  };
  for (const Case& c : cases) {
    DoorState& d = Door();
    d.StartHour = c.start_hour;
    d.StartMinute = c.start_minute;
    d.MinutesAllowed = c.allowed;
    EXPECT_EQ(MinutesLeftAt(c.hour, c.minute), c.left)
        << c.start_hour << ":" << c.start_minute << " + " << c.allowed << " at " << c.hour << ":"
        << c.minute;
  }
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

// The caller's port opened as start-up opens it, with the board's files as
// the images in DoorState say.
class OpenCallerPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char com2[] = "DOORPC_COM2=pair,base=2e8,irq=5";
    static char console[] = "DOORPC_CONSOLE=none";
    static char* env[] = {com2, console, nullptr};
    pc::Boot(0, nullptr, env);
    StartKitUnits();
    ResetDoorState();
    pc::ComPeer(2)->SetCarrier(true);
    pc::Pump(0);  // the machine sees the caller's line at its next round
    pcedoor::ComPortNumber.Set(2);
    pcedoor::PortType.Set(0);
    Door().LocalMode = 0;
  }
  void TearDown() override {
    DoorState& d = Door();
    if (d.Modem) DisposeModem(d.Modem);
    d.Modem = nullptr;
    if (d.Port) PortDriver.ClosePort(d.Port);
    pc::Shutdown();
  }
};

TEST_F(OpenCallerPortTest, BoardAddressAndIrqSelectThePortsChipAndVector) {
  express_cfg::PortIrq.Set(5);
  express_cfg::PortBaseAddress.Set(0x2E8);
  try {
    OpenCallerPort();
  } catch (const pc::HaltRequest& h) {
    FAIL() << "start-up ended with " << int(h.code) << ", CommStatus " << GetCommStatus();
  }
  DoorState& d = Door();
  ASSERT_NE(d.Port, nullptr);
  EXPECT_EQ(d.Port->ComNum, 1);  // COM2
  EXPECT_EQ(d.Port->IoBase, 0x2E8);
  EXPECT_EQ(d.Port->IrqLine, 5);
  EXPECT_EQ(d.Port->IntVector, 0x0D);
  EXPECT_TRUE(d.UartInUse);
  EXPECT_NE(d.Modem, nullptr);
  // DTR and RTS raised, and closing the port will leave them so.
  EXPECT_TRUE(pc::ComPeer(2)->Dtr());
  EXPECT_TRUE(pc::ComPeer(2)->Rts());
  EXPECT_FALSE(OptionsAllOn(d.Port, 0x20));
  PortDriver.ClosePort(d.Port);
  EXPECT_TRUE(pc::ComPeer(2)->Dtr());
}

TEST_F(OpenCallerPortTest, MissingCarrierEndsStartUpWithCode99UnlessCarrierIsNotWatched) {
  pc::ComPeer(2)->SetCarrier(false);
  pc::Pump(0);
  express_cfg::PortIrq.Set(5);
  express_cfg::PortBaseAddress.Set(0x2E8);
  int code = -1;
  try {
    OpenCallerPort();
  } catch (const pc::HaltRequest& h) {
    code = h.code;
  }
  EXPECT_EQ(code, 99);
  if (Door().Port) PortDriver.ClosePort(Door().Port);
  Door().CarrierWatch = 0;  // -C
  OpenCallerPort();
  EXPECT_NE(Door().Port, nullptr);
}

TEST(DoorStartupMono, MonochromeStartForcesTheBarColours) {
  static char console[] = "DOORPC_CONSOLE=none";
  static char* env[] = {console, nullptr};
  pc::Boot(0, nullptr, env);
  StartKitUnits();
  ResetDoorState();
  pc::console::TextMode(pc::console::kMonoMode);
  Door().BarTextColour = 3;
  Door().BarHighlightColour = 12;
  Door().BarBackColour = 1;
  DoorStartup();
  EXPECT_EQ(Door().Monochrome, 1);
  EXPECT_EQ(Door().BarTextColour, 0);
  EXPECT_EQ(Door().BarHighlightColour, 0);
  EXPECT_EQ(Door().BarBackColour, 15);
  EXPECT_EQ(Door().StartMode, 7);
  // No board files: local mode, no port, the default colour slots.
  EXPECT_EQ(Door().LocalMode, 1);
  EXPECT_EQ(Door().CarrierWatch, 0);
  EXPECT_EQ(Door().Port, nullptr);
  EXPECT_EQ(express_cfg::ColourSlot2.Get(), "\033[0;1;34m");
  EXPECT_EQ(express_cfg::CallerChatColour.Get(), "\033[0;1;36m");
  pc::ExitProc() = Door().SavedExitProc;
  pc::Shutdown();
}

}  // namespace
}  // namespace kit
