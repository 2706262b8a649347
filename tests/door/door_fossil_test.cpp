// A remote call on a FOSSIL port: the drop file names port type 3 and the
// machine's resident FOSSIL serves COM1, a socket pair's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

std::string MakeFossilBoard() {
  std::string dir = TempDir();
  ProcessResult run =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote", "--com", "1",
                  "--baud", "9600", "--port-type", "fossil", "--board-name", "Fossil Flats"},
                 {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

bool ScreenShows(const std::string& dump, const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (DumpRow(dump, row).find(text) != std::string::npos) return true;
  return false;
}

const char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

TEST(DoorFossil, TheCallerGetsTheFrontScreenThroughTheFossilAndAKeyEndsIt) {
  std::string dir = MakeFossilBoard();
  // No chip at COM1: only the FOSSIL can serve the call.
  CallerSocket d = StartDoorOnSocket(dir, {"DOORPC_FOSSIL=on"}, ",uart=none");
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, kPrompt);
  ASSERT_NE(got.find(kPrompt), std::string::npos) << got;
  EXPECT_NE(got.find("Fossil Flats"), std::string::npos);
  EXPECT_NE(got.find("9600"), std::string::npos);
  ASSERT_EQ(write(d.caller, "k", 1), 1);
  EXPECT_EQ(WaitExit(d.pid), 0);
  // Closing the FOSSIL port left DTR up: the line still carries data.
  ASSERT_EQ(write(d.caller, "up", 2), 2);
  EXPECT_EQ(ReadUntil(d.line, "up", 5), "up");
  close(d.caller);
  close(d.line);
}

TEST(DoorFossil, WithoutAResidentFossilThePortFailsWithErrorLevel134) {
  std::string dir = MakeFossilBoard();
  std::string dump = dir + "/screen.bin";
  CallerSocket d = StartDoorOnSocket(dir, {"DOORPC_FOSSIL=off", "DOORPC_SCREEN_DUMP=" + dump});
  ASSERT_GT(d.pid, 0);
  EXPECT_EQ(WaitExit(d.pid), 2950 & 0xFF);
  std::string screen = ReadFile(dump);
  EXPECT_TRUE(ScreenShows(screen, "Failed to open port..."));
  EXPECT_TRUE(ScreenShows(screen, "Error code: 134"));
  close(d.caller);
  close(d.line);
}

}  // namespace
}  // namespace door_test
