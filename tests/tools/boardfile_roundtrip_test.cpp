// What the tool writes is what the kit reads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "kit/core/switches.h"
#include "pc/runtime/runtime.h"
#include "tests/kit/board_dir.h"

namespace kit {
namespace {

// Makes a board directory with the built boardfile program, boots the kit's runtime on it and
// checks that the parsed door state and record fields hold what the command line asked for. Then
// the way back is tried: the kit writes new minutes to the drop file and the program's show
// command must print them. Tool wraps each argument in single quotes, so an argument must not hold
// one itself; it gives -1 when the program did not exit normally.
int Tool(const std::vector<std::string>& args) {
  std::string cmd = std::string(DOOR_BIN_DIR) + "/boardfile";
  for (const std::string& a : args) cmd += " '" + a + "'";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BoardFileRoundTrip, TheKitReadsWhatTheToolWrote) {
  test::BoardDir dir("tool");
  std::string board = dir.File("").string();
  ASSERT_EQ(Tool({"write",
                  board,
                  "-n",
                  "4",
                  "--name",
                  "Joe Bloggs",
                  "--city",
                  "Duluth",
                  "--minutes",
                  "33",
                  "--ansi",
                  "on",
                  "--remote",
                  "--com",
                  "2",
                  "--baud",
                  "57600",
                  "--security",
                  "120",
                  "--board-name",
                  "Night Owl",
                  "--sysop",
                  "Ann Sysop",
                  "--colour1",
                  "\\e[0;32m",
                  "--conf",
                  "Main,C:\\PCE\\MAIN\\",
                  "--conf",
                  "Files,C:\\PCE\\FILES\\",
                  "--conference",
                  "2",
                  "--total-calls",
                  "777",
                  "--calls-today",
                  "9",
                  "--computer-type",
                  "1"}),
            0);
  // -N4 must name the node given to the tool as -n 4, since the node number is part of the drop
  // file's name.
  dir.Boot({"DOOR", "-N4"});
  ParseSwitches();
  DoorState& d = Door();
  ASSERT_EQ(d.DropFileRead, 1);
  ASSERT_EQ(d.BoardConfigRead, 1);
  EXPECT_EQ(d.AnsiOn, 1);
  EXPECT_EQ(d.LocalMode, 0);
  EXPECT_EQ(d.MinutesAllowed, 33);
  EXPECT_EQ(pcedoor::CallerName.Get(), "Joe Bloggs");
  EXPECT_EQ(pcedoor::CallerLocation.Get(), "Duluth");
  EXPECT_EQ(pcedoor::ComPortNumber.Get(), 2);
  EXPECT_EQ(pcedoor::ConnectionSpeed.Get(), 57600);
  EXPECT_EQ(pcedoor::SecurityLevel.Get(), 120);
  EXPECT_EQ(pcedoor::NodeNumber.Get(), 4);
  EXPECT_EQ(express_cfg::BoardName.Get(), "Night Owl");
  EXPECT_EQ(express_cfg::SysopName.Get(), "Ann Sysop");
  // The shell hands the tool a backslash and an e as typed text; the field must hold the one ESC
  // byte, 0x1b, in their place.
  EXPECT_EQ(express_cfg::ColourSlot1.Get(), "\x1b[0;32m");
  EXPECT_EQ(express_cfg::CallerComputerTypeName(), "Amiga");

  // --conference 2 picks the second --conf given, as conferences are counted from 1, and the
  // message base directory is that record's directory with MSGBASE added.
  LookUpConference(pcedoor::CurrentConference.Get());
  EXPECT_EQ(confer_cfg::ConferenceName.Get(), "Files");
  EXPECT_EQ(d.MsgBaseDir, "C:\\PCE\\FILES\\MSGBASE\\");
  int32_t total = 0;
  uint16_t today = 0;
  ASSERT_TRUE(ReadCallCounters(total, today));
  EXPECT_EQ(total, 777);
  EXPECT_EQ(today, 9);

  // The door's write-back, shown by the tool.
  ASSERT_TRUE(WriteDropFileBack(5));
  pc::Shutdown();
  std::string out;
  FILE* p = popen(
      ("'" + std::string(DOOR_BIN_DIR) + "/boardfile' show '" + board + "' -n 4").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  // The 5 handed to WriteDropFileBack has replaced the 33 written at the start, while the name is
  // still the tool's.
  EXPECT_NE(out.find("minutes left: 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("caller name: Joe Bloggs\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace kit
