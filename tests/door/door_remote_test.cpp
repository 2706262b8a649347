// A remote call end to end: board files made by the tool, the door started
// with its COM1 on one end of a socket pair, the test playing the caller on
// the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

const char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

TEST(DoorRemote, CallerGetsTheFrontScreenAndAKeyEndsWithTheLineUp) {
  std::string dir = MakeBoard({"--remote", "--com", "1", "--baud", "19200", "--board-name",
                               "The Wind Tunnel", "--calls", "42", "--minutes", "45"});
  CallerSocket d = StartDoorOnSocket(dir, {"DOORPC_SCREEN_DUMP=" + dir + "/screen.bin"});
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, kPrompt);
  ASSERT_NE(got.find(kPrompt), std::string::npos) << got;
  EXPECT_NE(got.find("\033[3;29H\033[0;37m19200"), std::string::npos);
  EXPECT_NE(got.find("\033[6;34H\033[0;37mThe Wind Tunnel"), std::string::npos);
  EXPECT_NE(got.find("\033[6;14H\033[0;37m42"), std::string::npos);
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  EXPECT_EQ(WaitExit(d.pid), 0);
  // The caller goes back to the board on plain colours, not blinking magenta.
  EXPECT_EQ(ReadUntil(d.caller, "\033[0m", 5), "\033[0m");
  // The door did not hang up: the board's end of the line still carries data.
  ASSERT_EQ(write(d.caller, "ok", 2), 2);
  EXPECT_EQ(ReadUntil(d.line, "ok", 5), "ok");
  close(d.caller);
  close(d.line);
}

TEST(DoorRemote, DemoFileGoesOutUnchangedRightBeforeTheFrontScreen) {
  std::string dir = MakeBoard({"--remote", "--ansi", "on"});
  std::string demo_dir = TempDir();
  FILE* f = fopen((demo_dir + "/DEMO.ASC").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("Hi |07@X0F@USERNAME@\r\nlast", f);  // no line end after the last line
  fclose(f);
  CallerSocket d = StartDoorOnSocket(dir, {}, "", demo_dir);
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, kPrompt);
  // Codes and macros inside a display file reach the caller as they stand.
  EXPECT_EQ(got.substr(0, 44), "\033[2J\033[H\r\nHi |07@X0F@USERNAME@\r\nlast\r\n\r\n\033[40m");
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  EXPECT_EQ(WaitExit(d.pid), 0);
  close(d.caller);
  close(d.line);
}

TEST(DoorRemote, CallerHangingUpEndsWithErrorLevel99AndTheDropFileWritten) {
  std::string dir = MakeBoard({"--remote", "--com", "1", "--minutes", "45"});
  std::string dump = dir + "/screen.bin";
  // Half a minute of machine time passes in each second of the test: 75 s
  // before the hang-up, well short of the inactivity warning at 120 s.
  CallerSocket d = StartDoorOnSocket(dir, {"DOORPC_SCREEN_DUMP=" + dump, "DOORPC_CLOCK_SPEED=30"});
  ASSERT_GT(d.pid, 0);
  ReadUntil(d.caller, kPrompt);
  usleep(2'500'000);
  close(d.caller);
  shutdown(d.line, SHUT_RDWR);  // the caller is gone for the board too
  EXPECT_EQ(WaitExit(d.pid), 99);
  close(d.line);
  std::string screen = ReadFile(dump);
  bool found = false;
  for (int row = 1; row <= 25; ++row)
    if (DumpRow(screen, row).find("No carrier..., Exiting with error level 99.") !=
        std::string::npos)
      found = true;
  EXPECT_TRUE(found);
  // The minutes left at the end are stored back: one or two of the 45 are gone.
  ProcessResult show = RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "show", dir}, {}, "");
  size_t at = show.output.find("minutes left: ");
  ASSERT_NE(at, std::string::npos) << show.output;
  int left = std::atoi(show.output.c_str() + at + 14);
  EXPECT_GE(left, 43);
  EXPECT_LE(left, 44);
}

}  // namespace
}  // namespace door_test
