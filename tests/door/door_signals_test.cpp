// A board or telnet server ends a door with a signal: the door on the sysop's
// terminal (tmux) during a remote call gets SIGHUP, SIGTERM or SIGINT, and
// still hands the board its drop file and gives the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/door/process.h"
#include "tests/door/tmux_pane.h"

namespace door_test {
namespace {

// The pane's command: a script that runs `prelude`, then becomes the door
// for `caller` (the shell's pid, in the file "pid", becomes the door's).
std::string DoorScript(const std::string& dir, const TcpCaller& caller,
                       const std::string& prelude = "") {
  std::ofstream(dir + "/door.sh") << prelude << "echo $$ > pid\nexec "
                                  << DoorCommand(dir, caller.Wire(), "") << "\n";
  return "sh door.sh";
}

TEST(DoorSignals, EndingSignalsWriteTheDropFileBackAndRestoreTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int signal;
    int exit_code;
    const char* shown;  // on the terminal after the end, above the prompt
  } cases[] = {
      {SIGHUP, 99, "No carrier..., Exiting with error level 99."},
      {SIGTERM, 143, "Press any key to Continue!"},
      {SIGINT, 130, "Press any key to Continue!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    std::string dir = MakeBoard({"--remote", "--com", "1", "--minutes", "45"});
    std::string before = ReadFile(dir + "/PCEDOOR.DA0");
    ASSERT_EQ(before.size(), 1704u);
    timeval a_day_ago[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    ASSERT_EQ(utimes((dir + "/PCEDOOR.DA0").c_str(), a_day_ago), 0);
    TcpCaller caller("Press any key to Continue!", /*hang_up=*/false);
    Pane pane(dir, DoorScript(dir, caller));
    ASSERT_TRUE(test_util::WaitFor([&] { return caller.Arrived(); }, 30)) << pane.Text();
    int pid = std::atoi(ReadFile(dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
    ASSERT_TRUE(pane.Ended()) << pane.Text();
    caller.Finish();

    std::string text = pane.Text();
    size_t shown = text.find(c.shown);
    size_t rc = text.find("rc=" + std::to_string(c.exit_code) + "\n");
    ASSERT_NE(rc, std::string::npos) << text;
    ASSERT_NE(shown, std::string::npos) << text;
    EXPECT_LT(shown, rc);
    EXPECT_TRUE(pane.TerminalAsBefore());

    // Every byte but the minutes left (offset 1317, two bytes) is as it was.
    std::string after = ReadFile(dir + "/PCEDOOR.DA0");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      if (i != 1317 && i != 1318) {
        ASSERT_EQ(before[i], after[i]) << "byte " << i;
      }
    }
    int minutes = int16_t(uint8_t(after[1317]) | (uint8_t(after[1318]) << 8));
    EXPECT_GE(minutes, 44);
    EXPECT_LE(minutes, 45);
    // The exit procedure wrote it: it is no longer a day old.
    struct stat st;
    ASSERT_EQ(stat((dir + "/PCEDOOR.DA0").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, time(nullptr) - 3600);
  }
}

// A door started with hang-ups ignored (nohup, or a board's trap) keeps
// them ignored: a SIGHUP does not end the call, the caller's key does.
TEST(DoorSignals, AHangUpSignalIgnoredAtTheStartStaysIgnored) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::string dir = MakeBoard({"--remote", "--com", "1"});
  TcpCaller caller("Press any key to Continue!", /*hang_up=*/false);
  Pane pane(dir, DoorScript(dir, caller, "trap '' HUP\n"));
  ASSERT_TRUE(test_util::WaitFor([&] { return caller.Arrived(); }, 30)) << pane.Text();
  int pid = std::atoi(ReadFile(dir + "/pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  pane.Tmux("send-keys x");  // the sysop's key ends the front screen
  ASSERT_TRUE(pane.Ended()) << pane.Text();
  caller.Finish();
  EXPECT_NE(pane.Text().find("rc=0\n"), std::string::npos) << pane.Text();
  EXPECT_EQ(pane.Text().find("No carrier"), std::string::npos) << pane.Text();
}

}  // namespace
}  // namespace door_test
