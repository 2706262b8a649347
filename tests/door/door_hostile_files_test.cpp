// Board files that are not files: a FIFO in place of the drop file, the
// configuration or DEMO is passed over at once, as a file that cannot be
// opened, and the door goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

const char kPrompt[] = "Oo [Press any key to Continue!] oO ";

std::string MakeRemoteBoard() {
  std::string dir = TempDir();
  ProcessResult run =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote"}, {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

void MakeFifo(const std::string& path) {
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
}

TEST(DoorHostileFiles, AFifoForABoardFileMeansLocalModeAtOnce) {
  // Either board file missing means a local run (the front screen says so).
  for (const char* name : {"PCEDOOR.DA0", "EXPRESS.CF0"}) {
    SCOPED_TRACE(name);
    std::string dir = MakeRemoteBoard();
    MakeFifo(dir + "/" + name);
    std::string dump = dir + "/screen.bin";
    auto start = std::chrono::steady_clock::now();
    ProcessResult run = RunProcessAtTerminal(
        {DoorPath()},
        {"PCEXPRESS=" + DosPath(dir), "DOORPC_COM1=none", "DOORPC_SCREEN_DUMP=" + dump}, "x", 20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string screen = ReadFile(dump);
    EXPECT_EQ(DumpRow(screen, 5).substr(28, 5), "Local") << DumpRow(screen, 5);
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the write-back left the FIFO alone";
  }
}

TEST(DoorHostileFiles, AFifoForDemoIsSkippedAndTheCallerGetsTheFrontScreen) {
  std::string dir = MakeRemoteBoard();
  std::string cwd = TempDir();
  MakeFifo(cwd + "/DEMO");
  CallerSocket d = StartDoorOnSocket(dir, {}, "", cwd);
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, kPrompt, 10);
  EXPECT_NE(got.find(kPrompt), std::string::npos) << got;
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  EXPECT_EQ(WaitExit(d.pid, 10), 0);
  close(d.caller);
  close(d.line);
}

}  // namespace
}  // namespace door_test
