// Path analysis, the program search, the command processor, the swap
// directory and the redirections of a parameter text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "exec/command_search.h"
#include "exec/exec_state.h"
#include "exec/redirections.h"
#include "tests/exec/exec_fixture.h"

namespace kit::test {
namespace {

// Drive D: starts each test with a file in the root, a program in SUB, an empty directory below
// that, and a directory whose name looks like a program's.
class CommandSearchTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    Put("README.TXT", "r");
    Put("SUB/PROG.EXE", "p");
    MakeDir("SUB/DEEP");
    MakeDir("TOOL.EXE");
  }
};

TEST_F(CommandSearchTest, AnalysePathFlagsAndNormalisedPaths) {
  // Mode 1 looks for a file, mode 0 for a directory. Comparing rows shows the flags: 0x10 comes
  // with a given drive and 0x08 with a given directory, so README.TXT gives 0x2026 and
  // d:\sub\prog.exe 0x203E. 0x2020 is there when the file was found, 0x1000 when the directory
  // was, and 0x01 marks a wildcard.
  struct Case {
    const char* path;
    uint8_t mode;
    int16_t result;
    const char* normalised;
  } cases[] = {
      {"README.TXT", 1, 0x2026, "D:\\README.TXT"},
      {"  d:\\sub\\prog.exe", 1, 0x203E, "D:\\SUB\\prog.exe"},  // the name keeps its case
      {"SUB/DEEP/../PROG.EXE", 1, 0x202E, "D:\\SUB\\PROG.EXE"},
      {"SUB\\DEEP\\...", 0, 0x1008, "D:\\"},  // three dots: two levels up
      {"SUB\\DEEP\\..", 0, 0x1008, "D:\\SUB\\"},
      {"SUB\\..x", 1, kPathBadName, ""},
      {"NOPE\\X.EXE", 1, kPathNoDirectory, ""},
      {"1:X", 1, kPathDriveRange, ""},
      {"Q:X", 1, kPathBadDrive, ""},
      {"*.EXE", 1, 0x0007, "D:\\*.EXE"},
      {"TOOL.EXE", 1, 0x0006, "D:\\TOOL.EXE"},    // a directory is no program
      {"TOOL.EXE", 0, 0x1008, "D:\\TOOL.EXE\\"},  // but a directory in a directory search
      {"verylongname.text", 1, 0x0006, "D:\\verylong.tex"},
      {"", 0, 0x1000, "D:\\"},
      {"D:\\SUB\\", 0, 0x1018, "D:\\SUB\\"},
      {"D:\\123456789012345678901234567890\\123456789012345678901234567890\\12345\\X", 1,
       kPathTooLong, ""},
  };
  for (const Case& c : cases) {
    // AnalysePath rewrites its argument, so each case gets its own text. An error leaves it empty,
    // and a directory comes back with a closing backslash.
    Text path(c.path);
    EXPECT_EQ(AnalysePath(path, c.mode), c.result) << c.path;
    EXPECT_EQ(path.Str(), c.normalised) << c.path;
  }
  // The current directory is the same afterwards.
  Text here("");
  // An empty path in mode 0 resolves to the current directory, which makes this call a way to read
  // it.
  AnalysePath(here, 0);
  EXPECT_EQ(here.Str(), "D:\\");
}

TEST_F(CommandSearchTest, AnalysePathFromAnotherDirectoryAndItsParts) {
  // The relative path must climb from here: ".." leads from DEEP to SUB, where PROG.EXE is.
  ChangeDir("D:\\SUB\\DEEP");
  Text path("..\\PROG.EXE");
  EXPECT_EQ(AnalysePath(path, 1), 0x202E);
  EXPECT_EQ(path.Str(), "D:\\SUB\\PROG.EXE");
  // The parts are left in the shared executor state by the call above. Joined in order they give
  // the normalised path again.
  EXPECT_EQ(Executor().PathDrive.Str(), "D:");
  EXPECT_EQ(Executor().PathDir.Str(), "\\SUB\\");
  EXPECT_EQ(Executor().PathName.Str(), "PROG");
  EXPECT_EQ(Executor().PathExt.Str(), ".EXE");
  Text here("");
  AnalysePath(here, 0);
  EXPECT_EQ(here.Str(), "D:\\SUB\\DEEP\\");
}

TEST_F(CommandSearchTest, CriticalErrorIsMinusSixAndNeverShown) {
  // Drive A: stands for a host directory that this test does not create, so access to it fails as
  // with an empty drive.
  BootWith({"DOORPC_DRIVE_A=" + dir_ + "/no-disk-in-drive"});
  // Interrupt 24h is DOS's critical error handler. Its vector is read after the boot so the last
  // check can tell that the search put it back.
  pc::FarPtr before = pc::GetVector(0x24);
  Text path("A:\\GAME.EXE");
  EXPECT_EQ(AnalysePath(path, 1), kPathCriticalError);
  EXPECT_EQ(path.Str(), "");
  EXPECT_EQ(pc::GetVector(0x24), before);
}

TEST_F(CommandSearchTest, ProgramSearchOrder) {
  Put("P.COM");
  Put("P.EXE");
  Put("Q.BAT");
  Put("BIN/R.EXE");
  Put("BIN/P.COM");
  Put("NOTES.TXT");
  // The missing directory and the empty entry come first on purpose: R.EXE is found only if
  // neither of them ends the search.
  BootWith({"PATH=D:\\NONE;;D:\\BIN"});
  struct Case {
    const char* name;
    int16_t kind;
    const char* found;
  } cases[] = {
      {"P", kKindProgram, "D:\\P.COM"},  // .COM before .EXE, here before PATH
      {"q", kKindBatch, "D:\\q.BAT"},
      {"R", kKindProgram, "D:\\BIN\\R.EXE"},
      {"R.EXE", kKindProgram, "D:\\BIN\\R.EXE"},
      {"SUB\\R", kKindNotFound, nullptr},  // a directory part: never along PATH
      {"D:R", kKindNotFound, nullptr},     // a drive: neither
      {"NOTES.TXT", kKindProgram, "D:\\NOTES.TXT"},
      {"TOOL.EXE", kKindNotFound, nullptr},
      {"*.COM", kPathBadName, nullptr},
      {"MISSING", kKindNotFound, nullptr},
      {"NOPE\\X", kPathNoDirectory, nullptr},
  };
  // The result is either a kind or a path error. A given extension is taken as it stands, so even
  // NOTES.TXT counts as a program.
  for (const Case& c : cases) {
    Text path(c.name);
    EXPECT_EQ(FindProgram(path), c.kind) << c.name;
    if (c.found) {
      EXPECT_EQ(path.Str(), c.found) << c.name;
    }
  }
  Text none;
  // An empty name asks for the command processor itself, and the answer depends on whether its
  // path is already set.
  EXPECT_EQ(FindProgram(none), kKindNoShell);
  Executor().CommandProcessorPath = "Z:\\COMMAND.COM";
  EXPECT_EQ(FindProgram(none), kKindShell);
}

TEST_F(CommandSearchTest, CommandProcessorFromComspecOrTheSearch) {
  Put("SHELL/CMD.COM");
  Put("BIN/COMMAND.COM");
  // COMSPEC is split at the first blank or slash after the path. Blanks before the options go and
  // one is left after them: "cmd.com/P" gives the options "/P ".
  struct Case {
    std::vector<std::string> env;
    const char* path;
    const char* options;
  } cases[] = {
      {{}, "Z:\\COMMAND.COM", ""},  // the machine's own
      {{"COMSPEC=  D:\\SHELL\\CMD.COM   /E:512 /P"}, "D:\\SHELL\\CMD.COM", "/E:512 /P "},
      {{"COMSPEC=d:\\shell\\cmd.com/P"}, "D:\\SHELL\\cmd.com", "/P "},
      {{"COMSPEC=D:\\MISSING.COM", "PATH=D:\\BIN"}, "D:\\BIN\\COMMAND.COM", ""},
      {{"COMSPEC=D:\\MISSING.COM"}, "", ""},
      // A bad path is an error, not "not found": COMMAND.COM is not looked for.
      {{"COMSPEC=D:\\NODIR\\X.COM", "PATH=D:\\BIN"}, "", ""},
  };
  for (const Case& c : cases) {
    // A path once found is kept, so each case needs a fresh boot to be searched at all.
    BootWith(c.env);
    LocateCommandProcessor();
    EXPECT_EQ(Executor().CommandProcessorPath.Str(), c.path) << c.env.size();
    EXPECT_EQ(Executor().CommandProcessorOptions.Str(), c.options) << c.path;
  }
  // Once found it stays.
  Executor().CommandProcessorPath = "D:\\KEPT.COM";
  LocateCommandProcessor();
  EXPECT_EQ(Executor().CommandProcessorPath.Str(), "D:\\KEPT.COM");
}

TEST_F(CommandSearchTest, SwapDirectoryTmpTempHereOrRoot) {
  MakeDir("TEMPDIR");
  MakeDir("LOCKED");
  // Without the write bit LOCKED exists but cannot take a swap file, so the choice has to move on
  // to the next candidate.
  chmod(Host("LOCKED").c_str(), 0555);
  struct Case {
    std::vector<std::string> env;
    const char* here;
    const char* chosen;
  } cases[] = {
      {{"TEMP=D:\\TEMPDIR"}, "D:\\", "D:\\TEMPDIR\\"},
      {{"TMP=D:\\LOCKED", "TEMP=d:\\tempdir\\"}, "D:\\", "D:\\TEMPDIR\\"},
      {{"TMP=D:\\GONE"}, "D:\\SUB", "D:\\SUB\\"},
      {{}, "D:\\LOCKED", "D:\\"},
  };
  // The order is TMP, TEMP, the current directory, then the root. In the second case TMP is locked
  // and TEMP wins; in the third TMP is gone and TEMP unset, so D:\SUB is used.
  for (const Case& c : cases) {
    BootWith(c.env);
    ChangeDir(c.here);
    ShortString<81> dir;
    EXPECT_TRUE(ChooseSwapDirectory(dir)) << c.chosen;
    EXPECT_EQ(dir.Str(), c.chosen);
  }
}

// A bare root is taken without a look: a root whose host mode has no write bit
// is still the last-resort swap directory (a door running as root writes it).
TEST_F(CommandSearchTest, DriveRootIsTakenWithoutALook) {
  MakeDir("LOCKED");
  chmod(Host("LOCKED").c_str(), 0555);
  // This is the host directory behind D:\, so LOCKED has to be made before the write bit goes.
  chmod(dir_.c_str(), 0555);
  struct Case {
    const char* path;
    int16_t result;
    const char* normalised;
  } cases[] = {
      {"", 0x1000, "D:\\"},
      {"\\", 0x1008, "D:\\"},
      {"D:\\", 0x1018, "D:\\"},
      {"D:", 0x1010, "D:\\"},
      {"D:\\LOCKED", 0x1018 | 0x0100, "D:\\LOCKED\\"},  // not a root: looked at
  };
  for (const Case& c : cases) {
    Text path(c.path);
    // Only LOCKED shows 0x0100, the mark of a directory that was looked at and found not writable;
    // the roots have the same host mode but come back without it.
    EXPECT_EQ(AnalysePath(path, 0), c.result) << c.path;
    EXPECT_EQ(path.Str(), c.normalised) << c.path;
  }
  ChangeDir("D:\\LOCKED");
  ShortString<81> dir;
  EXPECT_TRUE(ChooseSwapDirectory(dir));
  EXPECT_EQ(dir.Str(), "D:\\");
  // Entries can be removed from the directory only when it is writable again.
  chmod(dir_.c_str(), 0755);
}

TEST(Redirections, TakenOffTheEndOfTheParameters) {
  // A null name means that handle is not redirected. A second ">" stays in front of the name to
  // mark appending, ">&" names the error file, and text after a name is dropped. Where ok is false
  // only the return value is checked.
  struct Case {
    const char* params;
    bool ok;
    const char* left;
    const char* in;
    const char* out;
    const char* err;
  } cases[] = {
      {"/C x <in.txt >out.txt", true, "/C x ", "in.txt", "out.txt", nullptr},
      {"a >>log", true, "a ", nullptr, ">log", nullptr},
      {"a > out", true, "a ", nullptr, "out", nullptr},
      {"a >&err", true, "a ", nullptr, nullptr, "err"},
      {"a >&>err <in", true, "a ", "in", nullptr, ">err"},
      {"a >x junk", true, "a ", nullptr, "x", nullptr},
      {"a <in|more", true, "a ", "in", nullptr, nullptr},
      {"a >x >y", false, nullptr, nullptr, nullptr, nullptr},
      {"a >", false, nullptr, nullptr, nullptr, nullptr},
      {"a < ;x", false, nullptr, nullptr, nullptr, nullptr},
  };
  char name[8] = "DOOR";
  char* argv[] = {name, nullptr};
  char* env[] = {nullptr};
  // This test has no fixture, so it boots the machine itself, with an empty environment, and shuts
  // it down at the end.
  pc::Boot(1, argv, env);
  for (const Case& c : cases) {
    Text params(c.params);
    size_t lt = params.Pos("<"), gt = params.Pos(">");
    // Pos counts from 1 and gives 0 when nothing is found, so with one sign missing the larger
    // value is the real one. In "/C x <in.txt >out.txt" the signs are at 6 and 14: parsing starts
    // at 6 and leaves the five characters "/C x ".
    size_t start = lt && gt ? std::min(lt, gt) : std::max(lt, gt);
    RedirectionNames names;
    EXPECT_EQ(ParseRedirections(params, start, names), c.ok) << c.params;
    if (c.ok) {
      EXPECT_EQ(params.Str(), c.left) << c.params;
      const char* want[3] = {c.in, c.out, c.err};
      for (int h = 0; h < 3; ++h) {
        const char* got = RedirectionName(names, h);
        if (want[h])
          EXPECT_STREQ(got, want[h]) << c.params << " " << h;
        else
          EXPECT_EQ(got, nullptr) << c.params << " " << h;
      }
    }
    // Runs after a failed parse too: "a >x >y" fails only at its second name, when the first may
    // already be held.
    FreeRedirectionNames(names);
  }
  pc::Shutdown();
}

class EnvironmentCopyTest : public ExecTest {};

TEST_F(EnvironmentCopyTest, ReadsDosUntilTheCopyThenTheCopy) {
  BootWith({"FOO=bar", "lower=x", "PATH=D:\\"});
  EXPECT_EQ(ExecGetEnv("foo").Str(), "bar");
  EXPECT_EQ(ExecGetEnv("lower").Str(), "");  // DOS's names are matched upper case
  EXPECT_EQ(Executor().EnvTable, nullptr);
  // The first change creates the table; until then lookups go to DOS's environment.
  ExecSetEnv("new=1");
  ASSERT_NE(Executor().EnvTable, nullptr);
  EXPECT_EQ(ExecGetEnv("NEW").Str(), "1");
  EXPECT_EQ(ExecGetEnv("lower").Str(), "x");  // the copy's keep their spelling
  // Only the first equals sign divides name from value.
  ExecSetEnv("foo=baz=qux");
  EXPECT_EQ(ExecGetEnv("FOO").Str(), "baz=qux");
  // An empty value removes the variable, as the block built below confirms.
  ExecSetEnv("FOO=");
  EXPECT_EQ(ExecGetEnv("FOO").Str(), "");
  // Neither a text without an equals sign nor the removal of an unknown name may spoil the table
  // for the block that follows.
  ExecSetEnv("no equals sign");
  ExecSetEnv("ABSENT=");

  EnvironmentBlock block;
  // Starts as true, so the check below passes only if the call clears it.
  bool failed = true;
  ASSERT_TRUE(BuildEnvironmentBlock(block, failed));
  EXPECT_FALSE(failed);
  // DOS hands a program its environment as a segment, so the block must begin on a 16-byte
  // paragraph.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data) % 16, 0u);
  std::string bytes(reinterpret_cast<char*>(block.Data), block.Size);
  EXPECT_EQ(bytes.find("FOO"), std::string::npos);
  // The explicit length keeps the closing zero in the search text: five characters and the zero
  // make 6. The name was stored in upper case.
  EXPECT_NE(bytes.find(std::string("NEW=1\0", 6)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("lower=x\0", 8)), std::string::npos);
  // One zero ends the last entry and a second ends the block.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\0", 2));
  EXPECT_EQ(ExecGetEnv("ABSENT").Str(), "");
  FreeEnvironmentBlock(block);
}

TEST_F(EnvironmentCopyTest, NoCopyMeansNoBlock) {
  EnvironmentBlock block;
  bool failed = true;
  // The two results together tell "nothing to build" (false, not failed) from a build that went
  // wrong.
  EXPECT_FALSE(BuildEnvironmentBlock(block, failed));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace kit::test
