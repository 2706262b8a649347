// The sysop's hot keys end to end: the built door on a real terminal (tmux)
// with the sysop's keys typed there as a terminal sends them (xterm
// sequences for Shift and Alt), and a caller on a TCP connection that the
// board (a shell script) opens and hands to the door, keeping its own copy as
// a board does. The door is the board's child here, not the test's: the
// board's script notes its exit code.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/door/board_console_call.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::WaitFor;

// The sysop's terminal runs the board's script, which runs the door.
class DoorHotKeys : public BoardConsoleCall {};

TEST_F(DoorHotKeys, TheSysopPagesTheBarAndChatsWhileTheDoorWaits) {
  StartCall({"--name", "Ann Lee"});
  EXPECT_NE(PaneRow(2).find("VARNOK door kit v2.67"), std::string::npos) << Pane();
  Press("F10");
  EXPECT_TRUE(WaitFor([&] { return PaneRow(2).find("VARNOK") == std::string::npos; }, 10))
      << Pane();
  Press("F1");
  EXPECT_TRUE(PaneShows(" User [Ann Lee")) << Pane();
  EXPECT_EQ(PaneRow(2).substr(0, 10), " Comment [");
  EXPECT_EQ(BoardNotedExit(0), -1) << "the door still waits";

  Press("M-c");
  Press("h");
  ASSERT_EQ(write(caller_, "i", 1), 1);
  EXPECT_TRUE(PaneShows("hi")) << Pane();
  // The sysop's key reached the caller in the sysop's chat colour.
  EXPECT_NE(CallerReads("\033[0;1;33mh").find("\033[0;1;33mh"), std::string::npos);
  ASSERT_EQ(write(caller_, "\033", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(BoardNotedExit(0), -1) << "the chat's ESC is not the door's key";
  ASSERT_EQ(write(caller_, "x", 1), 1);
  EXPECT_EQ(BoardNotedExit(), 0);
}

// Keys that reach the door in one read of the terminal (a paste, a fast
// typist over SSH) come one keystroke at a time: the whole burst is chat.
TEST_F(DoorHotKeys, ABurstOfKeysInChatReachesTheCallerWhole) {
  StartCall({});
  Press("M-c");
  Press("'hello world'");  // one send-keys: one write to the terminal
  EXPECT_TRUE(PaneShows("hello world")) << Pane();
  std::string said;
  WaitFor(
      [&] {
        CallerReads("d", 1);
        said.clear();
        for (size_t i = 0; i < received_.size(); ++i) {
          if (received_[i] == '\033') {
            i = received_.find_first_of("ABCDHJKfmsu", i);  // the sequence's end
            if (i == std::string::npos) break;
            continue;
          }
          said.push_back(received_[i]);
        }
        return said.find("hello world") != std::string::npos;
      },
      10);
  EXPECT_NE(said.find("hello world"), std::string::npos) << said;
  Press("Escape");
  ASSERT_EQ(write(caller_, "x", 1), 1);
  EXPECT_EQ(BoardNotedExit(), 0);
}

// On a terminal smaller than the screen the bar stays on its rows while the
// rest of the view follows the cursor down to the screen's last row.
TEST_F(DoorHotKeys, TheBarStaysInViewOnASmallTerminal) {
  terminal_rows_ = 24;
  StartCall({});
  Press("M-c");
  Press("Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter Enter");
  Press("'at the bottom'");
  EXPECT_TRUE(PaneShows("at the bottom")) << Pane();
  EXPECT_TRUE(PaneShows("Rows 1-2, ")) << Pane();
  EXPECT_NE(PaneRow(2).find("VARNOK door kit v2.67"), std::string::npos) << Pane();
  EXPECT_NE(PaneRow(23).find("at the bottom"), std::string::npos) << Pane();
  Press("Escape");
  ASSERT_EQ(write(caller_, "x", 1), 1);
  EXPECT_EQ(BoardNotedExit(), 0);
}

TEST_F(DoorHotKeys, AltQThrowsTheCallerBackWithTheLineUp) {
  StartCall({});
  Press("F2");
  Press("S-PPage");
  Press("S-Up");
  EXPECT_TRUE(PaneShows(" LvL [ 15]")) << Pane();
  EXPECT_TRUE(PaneShows(" Min [ 46]")) << Pane();
  Press("M-q");
  EXPECT_EQ(BoardNotedExit(), 1);
  std::string got = CallerReads("board here");
  EXPECT_NE(got.find("The Sysop is throwing you out of the door!\r\n"
                     "Standby as control returns to My Board\r\n5 4 3 2 1 Poff!"),
            std::string::npos)
      << got;
  // The board's word after the door's last ones: the line is still up.
  ASSERT_NE(got.find("board here"), std::string::npos) << got;
  EXPECT_GT(got.find("board here"), got.find("Poff!")) << got;
  EXPECT_EQ(DropFileLevel(), 15);
  EXPECT_TRUE(PaneShows("door ended")) << Pane();
}

TEST_F(DoorHotKeys, AltHHangsUp) {
  StartCall({});
  Press("M-h");
  EXPECT_EQ(BoardNotedExit(), 0);
  EXPECT_TRUE(ConnectionClosed());
  EXPECT_EQ(received_.find("board here"), std::string::npos);
  EXPECT_EQ(DropFileLevel(), 10);
}

TEST_F(DoorHotKeys, AltLLocksOutAndHangsUp) {
  StartCall({});
  FILE* f = fopen((dir_ + "/LOCKOUT").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("Locked out.", f);
  fclose(f);
  Press("M-l");
  EXPECT_EQ(BoardNotedExit(), 0);
  EXPECT_TRUE(ConnectionClosed());
  EXPECT_NE(received_.find("Locked out.\r\n"), std::string::npos) << received_;
  EXPECT_EQ(received_.find("board here"), std::string::npos);
  EXPECT_EQ(DropFileLevel(), 0);
}

}  // namespace
}  // namespace door_test
