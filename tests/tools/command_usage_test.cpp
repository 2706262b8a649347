// Every command a sysop, a door author or a developer runs says how it is
// used when asked (and does nothing else), and names a flag it does not know.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/shell_util.h"

namespace {

struct Outcome {
  int code;
  std::string out;
};

Outcome RunCommand(const std::string& command) {
  std::string out =
      test_util::Shell("cd " DOOR_SOURCE_DIR " && " + command + " 2>&1; echo \"rc=$?\"");
  size_t at = out.rfind("rc=");
  return {std::atoi(out.c_str() + at + 3), out.substr(0, at)};
}

TEST(CommandUsage, HelpSaysHowAndAWrongFlagIsNamed) {
  struct Case {
    std::string command;
    std::string usage;  // a line of its help
  } cases[] = {
      {"./run.sh", "./run.sh local [SWITCHES]"},
      {"./test.sh", "./test.sh --help"},
      {"bench/table.sh", "bench/table.sh --help"},
      {"scripts/pictures.sh", "scripts/pictures.sh [OUTDIR]"},
      {"scripts/soak_ending.sh", "scripts/soak_ending.sh [RUNS]"},
      {"scripts/fuzz_campaign.sh", "scripts/fuzz_campaign.sh [SECONDS] [TARGET...]"},
      {DOOR_BIN_DIR "/screendump", "usage: screendump FILE [--text] [--columns N]"},
      {DOOR_BIN_DIR "/nodehost", "usage: nodehost [options]"},
      {DOOR_BIN_DIR "/nodehost --port 2399", "usage: nodehost [options]"},
      {DOOR_BIN_DIR "/boardfile", "usage: boardfile write DIR [options]"},
      {DOOR_BIN_DIR "/launch", "usage: launch DROPFILE"},
  };
  for (const Case& c : cases) {
    // Asked, it answers at once: no build, no tests, no demo.
    Outcome help = RunCommand(c.command + " --help");
    EXPECT_EQ(help.code, 0) << c.command << "\n" << help.out;
    EXPECT_NE(help.out.find(c.usage), std::string::npos) << c.command << "\n" << help.out;
    for (const char* work : {"building the", "%] ", "Test project", "installing:"})
      EXPECT_EQ(help.out.find(work), std::string::npos) << c.command << "\n" << help.out;
    Outcome wrong = RunCommand(c.command + " --bogus");
    EXPECT_EQ(wrong.code, 2) << c.command << "\n" << wrong.out;
    EXPECT_NE(wrong.out.find("--bogus"), std::string::npos) << c.command << "\n" << wrong.out;
    EXPECT_EQ(wrong.out.find('\n'), wrong.out.size() - 1) << c.command << "\n" << wrong.out;
  }
}

}  // namespace
