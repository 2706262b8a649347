// The machine's settings as a board sets them: a setting the machine cannot
// work with is refused before the door starts, naming the variable and the
// value, with an exit code no ending of the door uses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/door/tmux_pane.h"

namespace door_test {
namespace {

TEST(DoorSettings, RefusedSettingsEndTheDoorBeforeItStarts) {
  std::string tcp = "tcp:127.0.0.1:" + std::to_string(FreeLoopbackPort());
  struct Case {
    std::string setting;
    std::string line;
  } cases[] = {
      {"DOORPC_COM1=bogus", "Setting refused: DOORPC_COM1=bogus: unknown wire bogus\n"},
      {"DOORPC_COM1=" + tcp, "Setting refused: DOORPC_COM1=" + tcp +
                                 ": tcp 127.0.0.1:" + tcp.substr(14) + ": Connection refused\n"},
      {"DOORPC_COM3=pair,parity",
       "Setting refused: DOORPC_COM3=pair,parity: unknown option parity\n"},
      {"DOORPC_UART=bogus", "Setting refused: DOORPC_UART=bogus: unknown UART model\n"},
      {"DOORPC_FOSSIL=maybe", "Setting refused: DOORPC_FOSSIL=maybe: not on or off\n"},
      {"DOORPC_CLOCK_SPEED=abc", "Setting refused: DOORPC_CLOCK_SPEED=abc: not a number above 0\n"},
      {"DOORPC_CLOCK_SPEED=-2", "Setting refused: DOORPC_CLOCK_SPEED=-2: not a number above 0\n"},
      {"DOORPC_CLOCK_START=noon",
       "Setting refused: DOORPC_CLOCK_START=noon: not a time YYYY-MM-DD HH:MM:SS from 1980 to "
       "2099\n"},
      {"DOORPC_CONSOLE=vga", "Setting refused: DOORPC_CONSOLE=vga: not tty or none\n"},
      {"DOORPC_EMS=lots", "Setting refused: DOORPC_EMS=lots: not on, off or a size in KiB\n"},
      {"DOORPC_XMS=64k", "Setting refused: DOORPC_XMS=64k: not on, off or a size in KiB\n"},
  };
  std::string dir = MakeBoard({"--remote", "--com", "1"});
  std::string drop = ReadFile(dir + "/PCEDOOR.DA0");
  for (const Case& c : cases) {
    ProcessResult run = RunProcess({DoorPath()}, {"PCEXPRESS=" + DosPath(dir), c.setting}, "x");
    EXPECT_EQ(run.exit_code, 78) << c.setting << "\n" << run.output;
    EXPECT_EQ(run.output, c.line);  // and nothing else: the door did not start
  }
  EXPECT_EQ(ReadFile(dir + "/PCEDOOR.DA0"), drop);
}

TEST(DoorSettings, GoodChoicesAreTakenInAnyCaseAndEmptyMeansTheDefault) {
  std::string dir = MakeBoard({"--local"});
  for (const char* setting : {"DOORPC_FOSSIL=OFF", "DOORPC_FOSSIL=", "DOORPC_CLOCK_SPEED=2.5",
                              "DOORPC_CLOCK_SPEED=", "DOORPC_UART=16450",
                              "DOORPC_CONSOLE=", "DOORPC_EMS=1024", "DOORPC_XMS=on"}) {
    ProcessResult run =
        RunProcessAtTerminal({DoorPath()}, {"PCEXPRESS=" + DosPath(dir), setting}, "x");
    EXPECT_EQ(run.exit_code, 0) << setting << "\n" << run.output;
  }
}

// A fixed start of the clock: the front screen shows that time, at any time of day.
TEST(DoorSettings, ClockStartIsTheTimeTheDoorShows) {
  std::string dir = MakeBoard({"--remote", "--com", "1"});
  for (const char* start : {"1994-03-07 21:45:00", "2031-11-30 06:05:00"}) {
    CallerSocket d = StartDoorOnSocket(dir, {std::string("DOORPC_CLOCK_START=") + start});
    ASSERT_GT(d.pid, 0);
    std::string got = ReadUntil(d.caller, "oO \r\n");
    std::string time = std::string(start).substr(11, 5);
    if (time[0] == '0') time.erase(0, 1);  // the hour without a leading zero
    EXPECT_NE(got.find("\033[3;53H\033[0;37m" + time + ":0"), std::string::npos) << start << "\n"
                                                                                 << got;
    ASSERT_EQ(write(d.caller, "x", 1), 1);
    EXPECT_EQ(WaitExit(d.pid), 0);
    close(d.caller);
    close(d.line);
  }
}

// Refused before the terminal is taken: the sysop's screen keeps what was on it.
TEST(DoorSettings, ARefusalLeavesTheTerminalAlone) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::string dir = MakeBoard({"--local"});
  Pane pane(dir, "echo on the screen; " + DoorCommand(dir, "DOORPC_UART=bogus", ""));
  ASSERT_TRUE(pane.Ended()) << pane.Text();
  std::string want =
      "on the screen\nSetting refused: DOORPC_UART=bogus: unknown UART model\nrc=78\n";
  EXPECT_EQ(pane.Text().substr(0, want.size()), want);
  EXPECT_TRUE(pane.TerminalAsBefore());
}

}  // namespace
}  // namespace door_test
