// The door on a real terminal: tmux runs it, the test reads the screen and
// types the key, and the terminal must be as it was afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/door/process.h"
#include "tests/door/tmux_pane.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::Tmux;
using test_util::WaitFor;

TEST(DoorTty, FrontScreenOnTheTerminalAndTheTerminalRestored) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  std::string dir = TempDir();
  std::string script = dir + "/run.sh";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f,
          "cd %s\nstty -g > before\nenv -u PCEXPRESS %s\necho $? > rc\nstty -g > after\n"
          "sleep 30\n",
          dir.c_str(), DoorPath().c_str());
  fclose(f);
  Tmux tmux(dir + "/tmux");
  tmux("new-session -d -x 80 -y 25 'sh " + script + "'");
  auto pane = [&] { return tmux("capture-pane -p"); };

  bool shown = WaitFor([&] { return pane().find("baud: Local") != std::string::npos; }, 30);
  std::string screen = pane();
  EXPECT_TRUE(shown) << screen;
  EXPECT_NE(screen.find("Press any key to Continue!"), std::string::npos) << screen;

  tmux("send-keys x");
  bool ended = WaitFor([&] { return !ReadFile(dir + "/after").empty(); }, 30);
  tmux.Stop();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ReadFile(dir + "/rc"), "0\n");
  EXPECT_EQ(ReadFile(dir + "/before"), ReadFile(dir + "/after"));
}

// 80x24 for the 25-row screen: the rows around the cursor are shown, and the
// terminal's last row says that the others are cut.
TEST(DoorTty, ATerminalWithFewerRowsShowsTheCursorsPartAndSaysRowsAreCut) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::string dir = TempDir();
  Pane pane(dir, "env -u PCEXPRESS " + DoorPath(), 80, 24);
  bool shown =
      WaitFor([&] { return pane.Text().find("shown: the terminal") != std::string::npos; }, 30);
  std::string screen = pane.Text();
  ASSERT_TRUE(shown) << screen;
  EXPECT_NE(screen.find("Press any key to Continue!"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Rows 1-23 of 25 shown: the terminal is smaller than the screen"),
            std::string::npos)
      << screen;
  pane.Tmux("send-keys x");
  ASSERT_TRUE(pane.Ended());
  EXPECT_TRUE(pane.TerminalAsBefore());
}

}  // namespace
}  // namespace door_test
