// The board-file maker, run as the program it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/core/board_files.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The code stays -1 when popen fails or the shell is killed by a signal, which no test takes for
// the tool's own 0 or 2.
Result RunTool(const std::vector<std::string>& args) {
  // A tool held by a file (a FIFO) fails the test instead of holding it.
  std::string cmd = "timeout 30 " + Quote(std::string(DOOR_BIN_DIR) + "/boardfile");
  for (const std::string& a : args) cmd += " " + Quote(a);
  // popen reads standard output alone; without this the warnings and refusals a tool prints on
  // standard error would be missing from out.
  cmd += " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called only after fread has met the end of the output, since closing the pipe earlier could
  // stop a tool that is still writing. pclose gives a wait status, not an exit code, hence the
  // macros.
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the tool's
// exit code before they read fields from the data.
std::vector<uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class BoardFileTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart. Tests within one process
    // share the name, so anything left there is cleared before the directory is made.
    dir_ = fs::temp_directory_path() / ("boardfile_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BoardFileTool, WritesTheFourFilesWithTheirRecordSizes) {
  // The node number becomes the last digit of PCEDOOR.DA3 and EXPRESS.CF3, while CONFER.CFG and
  // BBS.DAT have none in their names. With no --conf given, CONFER.CFG still holds one record.
  Result r = RunTool({"write", dir_.string(), "-n", "3"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fs::file_size(dir_ / "PCEDOOR.DA3"), kPceDoorSize);
  EXPECT_EQ(fs::file_size(dir_ / "EXPRESS.CF3"), kBoardConfigSize);
  EXPECT_EQ(fs::file_size(dir_ / "CONFER.CFG"), kConferenceRecSize);
  EXPECT_EQ(fs::file_size(dir_ / "BBS.DAT"), kBbsDatSize);
  std::vector<uint8_t> drop = Bytes(dir_ / "PCEDOOR.DA3");
  EXPECT_EQ(pcedoor::NodeNumber.Get(drop.data()), 3);  // the node follows -n by default
  EXPECT_FALSE(pcedoor::LocalUse.Get(drop.data()));
}

TEST_F(BoardFileTool, SettingsLandInTheirFields) {
  // Without -n the tool writes for node 0, hence the .DA0 and .CF0 names below.
  Result r = RunTool({"write",
                      dir_.string(),
                      "--name",
                      "Joe Bloggs",
                      "--city",
                      "Duluth, MN",
                      "--minutes",
                      "-5",
                      "--ansi",
                      "off",
                      "--local",
                      "--com",
                      "2",
                      "--port-type",
                      "fossil",
                      "--baud",
                      "115200",
                      "--security",
                      "300",
                      "--conference",
                      "4",
                      "--board-name",
                      "The Board",
                      "--colour2",
                      "\\e[1;31m",
                      "--irq",
                      "5",
                      "--base",
                      "0x2E8",
                      "--conf",
                      "Main,C:\\PCE\\MAIN\\",
                      "--conf",
                      "Chat,C:\\PCE\\CHAT\\,nomsg",
                      "--total-calls",
                      "123456",
                      "--calls-today",
                      "42"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<uint8_t> drop = Bytes(dir_ / "PCEDOOR.DA0");
  const uint8_t* d = drop.data();
  EXPECT_EQ(pcedoor::CallerName.Get(d), "Joe Bloggs");
  EXPECT_EQ(pcedoor::CallerLocation.Get(d), "Duluth, MN");
  // The option's value starts with a dash and must still be taken as a value. The field is signed:
  // read as unsigned 16 bits, -5 would come back as 65531.
  EXPECT_EQ(pcedoor::MinutesLeftField.Get(d), -5);
  EXPECT_FALSE(pcedoor::AnsiCaller.Get(d));
  EXPECT_TRUE(pcedoor::LocalUse.Get(d));
  EXPECT_EQ(pcedoor::ComPortNumber.Get(d), 2);
  EXPECT_EQ(pcedoor::PortType.Get(d), pcedoor::kFossilPortType);
  // The speed needs more than 16 bits: cut to two bytes, 115200 would read as 49664. In the same
  // way the security level 300 below would read as 44 from a single byte.
  EXPECT_EQ(pcedoor::ConnectionSpeed.Get(d), 115200);
  EXPECT_EQ(pcedoor::SecurityLevel.Get(d), 300);
  EXPECT_EQ(pcedoor::CurrentConference.Get(d), 4);

  std::vector<uint8_t> cfg = Bytes(dir_ / "EXPRESS.CF0");
  EXPECT_EQ(express_cfg::BoardName.Get(cfg.data()), "The Board");
  // The argument holds a backslash and the letter e, not an ESC byte; the tool turns the pair into
  // 0x1b.
  EXPECT_EQ(express_cfg::ColourSlot2.Get(cfg.data()), "\x1b[1;31m");
  EXPECT_EQ(express_cfg::ColourSlot1.Get(cfg.data()), "\x1b[0;37m");  // default kept
  EXPECT_EQ(express_cfg::PortIrq.Get(cfg.data()), 5);
  EXPECT_EQ(express_cfg::PortBaseAddress.Get(cfg.data()), 0x2E8);

  std::vector<uint8_t> conf = Bytes(dir_ / "CONFER.CFG");
  // The two --conf options replace the default conference, or there would be three records. This
  // must hold before the second record is read, as its pointer starts one whole record into the
  // data.
  ASSERT_EQ(conf.size(), 2 * kConferenceRecSize);
  const uint8_t* second = conf.data() + kConferenceRecSize;
  EXPECT_EQ(confer_cfg::ConferenceName.Get(second), "Chat");
  EXPECT_EQ(confer_cfg::ConferenceDirectory.Get(second), "C:\\PCE\\CHAT\\");
  // The third, optional part of --conf, nomsg, clears the flag; the first conference was given
  // without it and keeps its message base.
  EXPECT_FALSE(confer_cfg::HasMessageBase.Get(second));
  EXPECT_TRUE(confer_cfg::HasMessageBase.Get(conf.data()));

  std::vector<uint8_t> bbs = Bytes(dir_ / "BBS.DAT");
  EXPECT_EQ(bbs_dat::TotalCalls.Get(bbs.data()), 123456);
  EXPECT_EQ(bbs_dat::CallsToday.Get(bbs.data()), 42);
}

TEST_F(BoardFileTool, UpdateKeepsTheBoardsBytesAndUnnamedFields) {
  ASSERT_EQ(RunTool({"write", dir_.string(), "--name", "First", "--security", "50"}).code, 0);
  // The board's own bytes, which the tool knows nothing of.
  std::vector<uint8_t> drop = Bytes(dir_ / "PCEDOOR.DA0");
  // Each byte gets a value that depends on its offset (byte 130 becomes 910 mod 256, which is
  // 142), so blanked or shifted bytes show up in the comparison at the end.
  for (size_t i = 130; i < 1139; ++i) drop[i] = uint8_t(i * 7);
  {
    // The block closes the stream, and so flushes it, before the tool opens the file.
    std::ofstream out(dir_ / "PCEDOOR.DA0", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(drop.data()), std::streamsize(drop.size()));
  }
  // A plain write already leaves LocalUse off, so --remote changes no byte and only the minutes
  // may differ afterwards.
  ASSERT_EQ(RunTool({"write", dir_.string(), "--update", "--minutes", "7", "--remote"}).code, 0);
  std::vector<uint8_t> after = Bytes(dir_ / "PCEDOOR.DA0");
  ASSERT_EQ(after.size(), kPceDoorSize);
  EXPECT_EQ(pcedoor::CallerName.Get(after.data()), "First");
  EXPECT_EQ(pcedoor::SecurityLevel.Get(after.data()), 50);
  EXPECT_EQ(pcedoor::MinutesLeftField.Get(after.data()), 7);
  // The two bytes that --minutes may change are set back to their old values, so one comparison
  // covers the rest of the record.
  after[1317] = drop[1317];
  after[1318] = drop[1318];
  EXPECT_EQ(after, drop);  // nothing else moved
}

TEST_F(BoardFileTool, ShowPrintsTheFields) {
  ASSERT_EQ(RunTool({"write", dir_.string(), "-n", "1", "--name", "Ann Other", "--minutes", "45",
                     "--local", "--board-name", "Night Owl"})
                .code,
            0);
  Result r = RunTool({"show", dir_.string(), "-n", "1"});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* line :
       {"caller name: Ann Other\n", "minutes left: 45\n", "local: on\n", "node number: 1\n",
        "board name: Night Owl\n", "conference 1: Main Board, C:\\PCE\\MAIN\\, message base\n",
        "total calls: 1000\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

// A node-host board before the node's first call has no drop file: what is
// there is shown, and what is not is named.
TEST_F(BoardFileTool, ShowPrintsWhatIsThereAndNamesWhatIsMissing) {
  ASSERT_EQ(
      RunTool({"write", dir_.string(), "-n", "1", "--no-drop-file", "--board-name", "Night Owl"})
          .code,
      0);
  std::string drop = (dir_ / "PCEDOOR.DA1").string();
  // Taken before the next write, which creates the drop file that this run must find missing.
  Result before = RunTool({"show", dir_.string(), "-n", "1"});
  // The drop file cut short, as a crashed writer would leave it.
  ASSERT_EQ(RunTool({"write", dir_.string(), "-n", "1", "--board-name", "Night Owl"}).code, 0);
  fs::resize_file(drop, 10);
  Result cut = RunTool({"show", dir_.string(), "-n", "1"});
  struct Case {
    Result r;
    std::string says;
  } cases[] = {
      {before, drop + " is missing (the board writes it for each call)\n"},
      {cut,
       drop + " is shorter than its record (10 of " + std::to_string(kPceDoorSize) + " bytes)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.code, 0) << c.r.out;
    // The note about the drop file has to be the last thing printed, so it cannot cut off the
    // fields of the files that are there.
    EXPECT_TRUE(c.r.out.ends_with(c.says)) << c.r.out;
    EXPECT_EQ(c.r.out.find("caller name:"), std::string::npos) << c.r.out;
    for (const std::string& line :
         {"[" + (dir_ / "EXPRESS.CF1").string() + "]\n", std::string("board name: Night Owl\n"),
          std::string("conference 1: Main Board"), std::string("total calls: 1000\n")})
      EXPECT_NE(c.r.out.find(line), std::string::npos) << line << " in\n" << c.r.out;
  }
}

TEST_F(BoardFileTool, TextsLongerThanTheirFieldAreCutWithAWarning) {
  // Both fields hold 30 characters: 40 letters lose ten, and the board name of 36 loses "e Ever".
  // Unlike a number out of range, a long text is no refusal, so the exit code is 0.
  Result r = RunTool({"write", dir_.string(), "--name", std::string(40, 'N'), "--board-name",
                      "The Board With The Longest Name Ever"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("warning: --name has room for 30 characters"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cut to 'The Board With The Longest Nam'"), std::string::npos) << r.out;
  std::vector<uint8_t> drop = Bytes(dir_ / "PCEDOOR.DA0");
  EXPECT_EQ(pcedoor::CallerName.Get(drop.data()), std::string(30, 'N'));
  std::vector<uint8_t> config = Bytes(dir_ / "EXPRESS.CF0");
  EXPECT_EQ(express_cfg::BoardName.Get(config.data()), "The Board With The Longest Nam");
}

// A FIFO in place of a board file is refused at once, by its name.
TEST_F(BoardFileTool, BoardFilesThatAreNoFilesAreRefusedAtOnce) {
  ASSERT_EQ(RunTool({"write", dir_.string(), "-n", "2"}).code, 0);
  for (const char* name : {"PCEDOOR.DA2", "EXPRESS.CF2"}) {
    SCOPED_TRACE(name);
    fs::path file = dir_ / name;
    fs::rename(file, dir_ / "kept");
    // Opening a FIFO to read normally blocks until a writer comes. A tool that did so would be
    // ended by timeout, and its code would not be the 2 expected here.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    std::string says = file.string() + " is a FIFO, not a regular file";
    // --minutes belongs to the drop file, yet a FIFO in place of EXPRESS.CF2 must stop the update
    // too.
    Result update = RunTool({"write", dir_.string(), "-n", "2", "--update", "--minutes", "5"});
    EXPECT_EQ(update.code, 2);
    EXPECT_NE(update.out.find(says), std::string::npos) << update.out;
    if (std::string(name) == "PCEDOOR.DA2") {
      Result show = RunTool({"show", dir_.string(), "-n", "2"});
      EXPECT_EQ(show.code, 2);
      EXPECT_NE(show.out.find(says), std::string::npos) << show.out;
    }
    fs::remove(file);
    // The real file goes back, so the next round has one FIFO only and its message can name no
    // other file.
    fs::rename(dir_ / "kept", file);
  }
}

TEST_F(BoardFileTool, RefusesBadInput) {
  // Most numbers lie one step outside their range, such as 65536 for 0..65535, so a limit that is
  // off by one is caught.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"write", dir_.string(), "--minutes", "lots"}, "--minutes wants a number"},
      {{"write", dir_.string(), "--ansi", "maybe"}, "--ansi wants on or off"},
      {{"write", dir_.string(), "--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"show", dir_.string(), "-n", "9"}, "cannot read"},
      {{"write", dir_.string(), "--com", "9"}, "--com is 1..8, not 9"},
      {{"write", dir_.string(), "--com", "0"}, "--com is 1..8, not 0"},
      {{"write", dir_.string(), "-n", "10"}, "-n is 0..9, not 10"},
      {{"write", dir_.string(), "--security", "65536"}, "--security is 0..65535"},
      {{"write", dir_.string(), "--minutes", "32768"}, "--minutes is -32768..32767"},
      {{"write", dir_.string(), "--conference", "256"}, "--conference is 0..255"},
      {{"write", dir_.string(), "--irq", "16"}, "--irq is 0..15"},
      {{"write", dir_.string(), "-n", "4", "--update", "--minutes", "5"},
       "node 4 has no PCEDOOR.DA4"},
  };
  // The cases share one directory, and the check after the loop fails if any of them leaves a file
  // there.
  for (const Case& c : cases) {
    Result r = RunTool(c.args);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // A refused value writes nothing at all.
  EXPECT_TRUE(fs::is_empty(dir_));
  Result help = RunTool({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("boardfile show DIR [-n N]"), std::string::npos);
}

}  // namespace
}  // namespace kit
