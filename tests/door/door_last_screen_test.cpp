// What the sysop's terminal shows once the door has ended: the door's last
// screen above the shell prompt, in its colours, the terminal as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/core/board_files.h"

#include "tests/door/process.h"
#include "tests/door/tmux_pane.h"

namespace door_test {
namespace {

// The last sequence starting with `prefix` (a foreground or background
// colour, as tmux writes them) before `at`.
std::string LastColourBefore(const std::string& text, size_t at, const std::string& prefix) {
  size_t found = text.rfind(prefix, at);
  if (found == std::string::npos) return "";
  return text.substr(found, text.find('m', found) - found + 1);
}

TEST(DoorLastScreen, EndingTextsStayOnTheTerminalAboveThePrompt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::vector<std::string> board;
    std::string env, args;
    std::vector<std::string> shown;  // in this order, all above the prompt
    int exit_code;
    uint8_t com = 0;  // the drop file's port, when not the tool's
  } cases[] = {
      {{"--local"},
       "",
       "-?",
       {" Valid command line switches for all doors written with VARNOK Version 2.67",
        " -?  This help screen switch", "[ VARNOK kit by Mira Solvik ]"},
       0},
      {{"--local"},
       "",
       "-N12",
       {"VARNOK 2.67: Abnormal termination.",
        "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9",
        "Use /? or -? for help with command line switches..."},
       2},
      // COM9 is no port (a drop file the tool refuses to write): the open
      // refuses the number (8901, low byte 197).
      {{"--remote"}, "", "", {"Failed to open port...", "Error code: 197"}, 197, 9},
      // The warning for the log waits for the terminal, then stands under the screen.
      {{"--remote", "--com", "2"},
       "",
       "",
       {"No carrier...", "Error code: 99",
        "VARNOK 2.67: COM2 of the drop file has no wire (DOORPC_COM2 is not set)"},
       99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.board.back() + " " + std::to_string(c.com));
    std::string dir = MakeBoard(c.board);
    if (c.com) {
      std::string drop = ReadFile(dir + "/PCEDOOR.DA0");
      ASSERT_EQ(drop.size(), kit::kPceDoorSize);
      kit::pcedoor::ComPortNumber.Set(reinterpret_cast<uint8_t*>(drop.data()), c.com);
      std::ofstream(dir + "/PCEDOOR.DA0", std::ios::binary) << drop;
    }
    Pane pane(dir, DoorCommand(dir, c.env, c.args));
    ASSERT_TRUE(pane.Ended()) << pane.Text();
    std::string text = pane.Text();
    size_t at = 0;
    for (const std::string& s : c.shown) {
      size_t found = text.find(s, at);
      ASSERT_NE(found, std::string::npos) << s << "\n" << text;
      at = found + s.size();
    }
    EXPECT_NE(text.find("rc=" + std::to_string(c.exit_code) + "\n", at), std::string::npos) << text;
    EXPECT_TRUE(pane.TerminalAsBefore());
  }
}

// A caller on a TCP line who hangs up after the front screen.
TEST(DoorLastScreen, CarrierLossLeavesTheFrontScreenInItsColoursAndTheMessage) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::string dir = MakeBoard({"--remote", "--com", "1", "--board-name", "Gale Force"});
  TcpCaller caller("Press any key to Continue!", /*hang_up=*/true);
  Pane pane(dir, DoorCommand(dir, caller.Wire(), ""));
  bool ended = pane.Ended();
  caller.Finish();
  ASSERT_TRUE(ended) << pane.Text();
  ASSERT_NE(caller.Received().find("Press any key to Continue!"), std::string::npos)
      << caller.Received();

  std::string text = pane.Text();
  size_t board = text.find("Gale Force");
  size_t message = text.find("No carrier..., Exiting with error level 99.");
  size_t prompt = text.find("rc=99\n");
  ASSERT_NE(board, std::string::npos) << text;
  ASSERT_NE(message, std::string::npos) << text;
  ASSERT_NE(prompt, std::string::npos) << text;
  EXPECT_LT(board, message);
  EXPECT_LT(message, prompt);
  // In its colours: the front screen's frame is drawn in blue, and the
  // prompt's line is back to the terminal's own colours.
  std::string coloured = pane.Text("-e");
  EXPECT_NE(coloured.find("\033[34m"), std::string::npos) << coloured;
  size_t rc = coloured.find("rc=99");
  ASSERT_NE(rc, std::string::npos);
  EXPECT_EQ(LastColourBefore(coloured, rc, "\033[3"), "\033[39m") << coloured;
  EXPECT_EQ(LastColourBefore(coloured, rc, "\033[4"), "\033[49m") << coloured;
  EXPECT_TRUE(pane.TerminalAsBefore());
}

}  // namespace
}  // namespace door_test
