// The sysop's DOS shell end to end, on the board's call with the sysop at
// the node's console: Alt-J, commands typed at the host shell's prompt,
// EXIT in any case, and the call goes on. Once for each swap target; the swap file, when
// there is one, lies in the board's directory (the door's current one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/door/board_console_call.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;

struct SwapCase {
  const char* name;
  const char* settings;  // of the machine
  bool file;
  const char* exit;  // as the sysop types it: COMMAND.COM takes it in any case
};

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

class DoorShell : public BoardConsoleCall, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(DoorShell, AltJShellsOutAndTheCallGoesOnAfterExit) {
  const SwapCase& c = GetParam();
  StartCall({}, std::string("DOORPC_SHELL=/bin/sh ") + c.settings);
  std::set<std::string> before = FilesIn(dir_);

  Press("M-j");
  ASSERT_NE(CallerReads("SysOp has left the building...").find("SysOp has left the building..."),
            std::string::npos)
      << received_;
  ASSERT_TRUE(PaneShows("Type \"EXIT\" to return to VARNOK Version 2.67")) << Pane();
  // The caller types meanwhile: the port's interrupts are off, so it is lost.
  const std::string typed = "typed while the sysop was away, long past a FIFO";
  ASSERT_EQ(write(caller_, typed.data(), typed.size()), ssize_t(typed.size()));
  // The sysop's shell has the terminal, and nothing of the caller's line.
  Press("'ls; for f in /proc/$$/fd/*; do readlink $f; done > fds.txt' Enter");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir_ + "/fds.txt").empty(); }, 30)) << Pane();
  EXPECT_TRUE(PaneShows("PCEDOOR.DA0")) << Pane();  // what ls showed
  std::string fds = ReadFile(dir_ + "/fds.txt");
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  std::set<std::string> meanwhile = FilesIn(dir_);
  meanwhile.erase("fds.txt");
  std::set<std::string> added;
  for (const std::string& n : meanwhile)
    if (!before.count(n)) added.insert(n);
  if (c.file) {
    ASSERT_EQ(added.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/" + *added.begin()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the caller's data: its owner's only
  } else {
    EXPECT_TRUE(added.empty());
  }
  Press(std::string(c.exit) + " Enter");

  std::string after = CallerReads("Thnx for waiting.");
  size_t left = after.find("SysOp has left the building...");
  size_t back = after.find("Thnx for waiting.");
  ASSERT_NE(back, std::string::npos) << after;
  EXPECT_EQ(after.substr(left, back - left), "SysOp has left the building...");
  // The door's screen again, on the sysop's terminal, and no swap file left.
  EXPECT_TRUE(PaneShows("Press any key to Continue!")) << Pane();
  EXPECT_EQ(Pane().find("Type \"EXIT\""), std::string::npos) << Pane();
  std::set<std::string> now = FilesIn(dir_);
  now.erase("fds.txt");
  EXPECT_EQ(now, before);

  // The call goes on, its key wait untouched by what the caller typed during
  // the shell: the caller's key ends the door with 0, the line up.
  EXPECT_EQ(BoardNotedExit(2), -1) << "a key typed during the shell ended the wait";
  ASSERT_EQ(write(caller_, "x", 1), 1);
  EXPECT_EQ(BoardNotedExit(), 0);
  EXPECT_NE(CallerReads("board here").find("board here"), std::string::npos);
  EXPECT_EQ(DropFileLevel(), 10);  // written back as it was
  ProcessResult shown =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "show", dir_}, {}, "");
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
}

INSTANTIATE_TEST_SUITE_P(Targets, DoorShell,
                         ::testing::Values(SwapCase{"Ems", "DOORPC_EMS=2048", false, "EXIT"},
                                           SwapCase{"Xms", "DOORPC_XMS=2048", false, "Exit"},
                                           SwapCase{"File", "DOORPC_EMS=off", true, "exit"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace door_test
