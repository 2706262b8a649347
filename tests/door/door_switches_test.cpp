// The kit's switches and board files as the board uses them, on the built door.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kit/core/board_files.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

// Takes the dump's bytes, not its path. Each of the 25 rows ends in a newline, so a text searched
// for without one can match only inside a single row, not across two.
std::string Screen(const std::string& dump) {
  std::string s;
  for (int row = 1; row <= 25; ++row) s += DumpRow(dump, row) + "\n";
  return s;
}

// The dump goes into the same directory that PCEXPRESS names, so a test finds both the board files
// and screen.bin under `dir`. The default key ends the front screen; runs that end before it pass
// an empty input.
ProcessResult RunDoor(const std::vector<std::string>& args, const std::string& dir,
                      const std::string& input = "x") {
  std::vector<std::string> argv = {DoorPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcessAtTerminal(
      argv, {"DOORPC_SCREEN_DUMP=" + dir + "/screen.bin", "PCEXPRESS=" + DosPath(dir)}, input);
}

TEST(DoorSwitches, NodeSwitchReadsThatNodesFilesAndWritesBackOnlyTheMinutes) {
  std::string dir = TempDir();
  ProcessResult made = RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "-n",
                                   "5", "--local", "--board-name", "Node Five", "--calls", "77"},
                                  {}, "");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The node number is the last character of the file's name: -n 5 gives PCEDOOR.DA5, where a
  // board made without -n has PCEDOOR.DA0.
  std::string before = ReadFile(dir + "/PCEDOOR.DA5");
  ASSERT_EQ(before.size(), 1704u);

  ProcessResult run = RunDoor({"-N5"}, dir);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::string screen = Screen(ReadFile(dir + "/screen.bin"));
  EXPECT_NE(screen.find("system name: Node Five"), std::string::npos) << screen;
  // The call count is shown padded to five digits, 77 as 00077.
  EXPECT_NE(screen.find("call: 00077"), std::string::npos) << screen;
  EXPECT_NE(screen.find("node 5"), std::string::npos) << screen;

  // Every byte but the minutes left (offset 1317, two bytes) is as it was.
  std::string after = ReadFile(dir + "/PCEDOOR.DA5");
  // Fatal on purpose: the loop below indexes both strings by the length of `before`.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    if (i != 1317 && i != 1318) {
      ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
  // Low byte first: 60 is stored as 3C 00. The uint8_t casts keep a byte of 80 hex or more from
  // being sign-extended over the high byte, and int16_t lets FF FF read as -1 rather than 65535.
  int minutes = int16_t(uint8_t(after[1317]) | (uint8_t(after[1318]) << 8));
  EXPECT_GE(minutes, 59);  // the tool's 60, less at most the minute that turned
  EXPECT_LE(minutes, 60);
}

TEST(DoorSwitches, HelpAndErrorsOnTheLocalScreenWithTheirExitCodes) {
  struct Case {
    const char* arg;
    int exit_code;
    const char* shown;
  } cases[] = {
      {"-?", 0, "Valid command line switches for all doors written with VARNOK Version 2.67"},
      {"/?", 0, " -N  Node number switch"},
      {"-N12", 2, "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"},
  };
  for (const Case& c : cases) {
    std::string dir = TempDir();
    // The directory is empty and no key is typed: these endings need neither a drop file nor the
    // front screen.
    ProcessResult run = RunDoor({c.arg}, dir, "");
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arg;
    std::string screen = Screen(ReadFile(dir + "/screen.bin"));
    EXPECT_NE(screen.find(c.shown), std::string::npos) << c.arg << "\n" << screen;
    // No terminal shows the console: the board's log gets the text.
    EXPECT_NE(run.output.find(std::string(c.shown) + "\n"), std::string::npos) << run.output;
  }
}

TEST(DoorStartup, ShortDropFileEndsInTheKitsReportAndCodeZero) {
  std::string dir = TempDir();
  ASSERT_EQ(RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--local"}, {}, "")
                .exit_code,
            0);
  // 100 of the 1704 bytes remain, so the file is there and opens, but the read of the record runs
  // past its end.
  ASSERT_EQ(truncate((dir + "/PCEDOOR.DA0").c_str(), 100), 0);
  ProcessResult run = RunDoor({}, dir, "");
  // The exit code is the same as after a normal end, so only the report on the screen tells the
  // two apart.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::string screen = Screen(ReadFile(dir + "/screen.bin"));
  EXPECT_NE(screen.find("  * VARNOK has trapped a runtime error."), std::string::npos) << screen;
  // The match stops at "at ", leaving whatever follows it on the row unchecked.
  EXPECT_NE(screen.find("  I/O ERROR: Disk read error, read past eof on Typed File at "),
            std::string::npos)
      << screen;
}

TEST(DoorStartup, PortFailuresEndOnTheLocalScreenWithTheirCodes) {
  struct Case {
    uint8_t com;
    std::string com1;
    int exit_code;
    const char* message;
    bool warned;  // that the port has no wire
  } cases[] = {
      // COM9 is no port (a drop file boardfile refuses to write): the open
      // refuses the number (8901, low byte 197).
      {9, "none", 197, "Failed to open port...", false},
      // COM1 has a chip but nothing on its wire: no carrier.
      {1, "none", 99, "No carrier...", true},
  };
  for (const Case& c : cases) {
    std::string dir = TempDir();
    ASSERT_EQ(
        RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote"}, {}, "")
            .exit_code,
        0);
    std::string drop = ReadFile(dir + "/PCEDOOR.DA0");
    // The port number is set in place through a raw pointer, so the buffer must hold the whole
    // record first.
    ASSERT_EQ(drop.size(), kit::kPceDoorSize);
    kit::pcedoor::ComPortNumber.Set(reinterpret_cast<uint8_t*>(drop.data()), c.com);
    FILE* f = fopen((dir + "/PCEDOOR.DA0").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(drop.data(), 1, drop.size(), f);
    // Closing flushes the buffered bytes; the door started below would otherwise find an empty or
    // partial file.
    fclose(f);
    // Started directly because RunDoor has no way to pass further settings such as DOORPC_COM1.
    ProcessResult run =
        RunProcess({DoorPath()},
                   {"DOORPC_CONSOLE=none", "DOORPC_SCREEN_DUMP=" + dir + "/screen.bin",
                    "PCEXPRESS=" + DosPath(dir), "DOORPC_COM1=" + c.com1},
                   "");
    EXPECT_EQ(run.exit_code, c.exit_code) << c.message;
    std::string screen = Screen(ReadFile(dir + "/screen.bin"));
    EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error code: " + std::to_string(c.exit_code)), std::string::npos)
        << screen;
    // Compares "was the warning printed" with `warned`, so it also fails when the line appears for
    // COM9. Both cases set DOORPC_COM1 to none; only the port number in the drop file differs.
    EXPECT_EQ(run.output.find(
                  "VARNOK 2.67: COM1 of the drop file has no wire (DOORPC_COM1 is not set)\n") !=
                  std::string::npos,
              c.warned)
        << run.output;
    // And on standard error as plain lines, the bell left out.
    EXPECT_NE(run.output.find(std::string("\n") + c.message +
                              "\nError code: " + std::to_string(c.exit_code) + "\n"),
              std::string::npos)
        << run.output;
  }
}

TEST(DoorStartup, AMissingBoardDirectoryIsNamedAndTheDoorRunsLocally) {
  std::string dir = TempDir();
  std::string missing = DosPath(dir) + "\\NOBOARD";
  // RunDoor would point PCEXPRESS at the existing directory, so the missing one is passed here by
  // hand.
  ProcessResult run = RunProcessAtTerminal({DoorPath()}, {"PCEXPRESS=" + missing}, "x");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("VARNOK 2.67: the board directory " + missing +
                            " (PCEXPRESS) does not exist\n"),
            std::string::npos)
      << run.output;
  // A board directory that is there is not named.
  run = RunProcessAtTerminal({DoorPath()}, {"PCEXPRESS=" + DosPath(dir)}, "x");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Searches for two words of the warning, not the full line, so a differently worded one would be
  // caught too. The directory is empty, which shows that its existence alone is enough.
  EXPECT_EQ(run.output.find("board directory"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace door_test
