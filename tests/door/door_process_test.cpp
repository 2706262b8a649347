// The built door as the board and the sysop meet it.
#include <gtest/gtest.h>

#include "tests/door/process.h"

namespace door_test {
namespace {

TEST(DoorProcess, ScriptedLocalRunShowsTheFrontScreenAndEndsOnAKey) {
  std::string dir = TempDir();
  std::string dump = dir + "/screen.bin";
  ProcessResult run = RunProcessAtTerminal({DoorPath()}, {"DOORPC_SCREEN_DUMP=" + dump}, "x");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::string screen = ReadFile(dump);
  ASSERT_EQ(screen.size(), 25u * 160u);
  // The status bar holds rows 1 and 2; the door's window starts at row 3.
  EXPECT_NE(DumpRow(screen, 1).find("CyClOnE"), std::string::npos) << DumpRow(screen, 1);
  EXPECT_EQ(DumpRow(screen, 3).substr(0, 49), "- --- ---- ----------- - cyclone v1.o by Kestrel ");
  std::string status = DumpRow(screen, 5);
  EXPECT_EQ(status.substr(0, 27), "| status: connected - baud:");
  EXPECT_EQ(status.substr(28, 5), "Local");
  EXPECT_EQ(DumpRow(screen, 10).substr(0, 31), "- -- --- ----  ----- ----- -  -");
  EXPECT_EQ(DumpRow(screen, 12).substr(22, 35), "Oo [Press any key to Continue!] oO ");
  // "Local" in light grey, the frame in blue.
  EXPECT_EQ(DumpAttr(screen, 29, 5), 0x07);
  EXPECT_EQ(DumpAttr(screen, 1, 5), 0x01);
}

}  // namespace
}  // namespace door_test
