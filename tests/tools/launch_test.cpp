// The launcher under boards of today: a scripted DOOR32.SYS board that
// accepts a caller on a real TCP socket and hands it to the door, and the
// drop files such boards write.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit/core/board_files.h"
#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"
#include "tools/lib/other_drop_files.h"

namespace door_test {
namespace {

// Tests the launcher from both ends of a call. For the live case a shell script acts as the board
// in a child process, the test connects as the caller on a loopback port, and the launched door is
// judged by the screen bytes the caller sees, the errorlevel file and the node's drop file. The
// other tests write DOOR.SYS and DOOR32.SYS texts to a temporary directory and check what is read
// from them, or which line a refusal names. The live case needs socat and is skipped without it.
const char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

// The script needs a moment before it listens, so the connect is tried again, each time on a new
// socket, until WaitFor gives up. The result is then -1, which the test checks.
int ConnectTo(int port) {
  int fd = -1;
  test_util::WaitFor(
      [&] {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        close(fd);
        fd = -1;
        return false;
      },
      20);
  return fd;
}

struct BoardCase {
  const char* how;  // the board hands over a socket handle, or standard input and output
  bool hang_up;     // the caller hangs up instead of pressing a key
  const char* errorlevel;
};

class Door32Board : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Door32Board, TheCallWorksAndTheExitCodeComesBack) {
  if (system("command -v socat >/dev/null") != 0) GTEST_SKIP() << "socat is not installed";
  const BoardCase& c = GetParam();
  std::string node = TempDir();
  int port = FreeLoopbackPort();
  pid_t board = fork();
  if (board == 0) {
    std::string script = std::string(DOOR_SOURCE_DIR) + "/tests/tools/boards/door32_board.sh";
    std::string launch = std::string(DOOR_BIN_DIR) + "/launch";
    setenv("DOORPC_CONSOLE", "none", 1);
    execl("/bin/bash", "bash", script.c_str(), std::to_string(port).c_str(), node.c_str(),
          launch.c_str(), c.how, static_cast<char*>(nullptr));
    _exit(127);
  }
  int caller = ConnectTo(port);
  ASSERT_GE(caller, 0);
  std::string seen = ReadUntil(caller, kPrompt);
  ASSERT_NE(seen.find(kPrompt), std::string::npos) << seen << ReadFile(node + "/launch.err");
  EXPECT_NE(seen.find("\033[3;29H\033[0;37m57600"), std::string::npos);
  EXPECT_NE(seen.find("\033[3;42H\033[0;37m4"), std::string::npos);  // DOOR32.SYS line 11
  EXPECT_NE(seen.find("\033[6;34H\033[0;37mScript BBS"), std::string::npos);
  if (c.hang_up) {
    close(caller);
  } else {
    ASSERT_EQ(write(caller, "x", 1), 1);
    std::string last = ReadUntil(caller, "\033[0m", 10);
    EXPECT_TRUE(last.ends_with("\033[0m")) << last;
    close(caller);
  }
  EXPECT_EQ(WaitExit(board, 30), 0);
  EXPECT_EQ(ReadFile(node + "/errorlevel"), std::string(c.errorlevel) + "\n");
  // The node's PC-Express drop file holds the caller, written back by the door.
  std::string drop = ReadFile(node + "/PCEDOOR.DA4");
  ASSERT_EQ(drop.size(), kit::kPceDoorSize);
  auto* image = reinterpret_cast<const uint8_t*>(drop.data());
  EXPECT_EQ(kit::pcedoor::CallerName.Get(image), "JaneQ");
  EXPECT_EQ(kit::pcedoor::SecurityLevel.Get(image), 30);
  EXPECT_EQ(kit::pcedoor::MinutesLeftField.Get(image), 25);
  std::filesystem::remove_all(node);
}

INSTANTIATE_TEST_SUITE_P(Handles, Door32Board,
                         ::testing::Values(BoardCase{"socket", false, "0"},
                                           BoardCase{"socket", true, "99"},
                                           BoardCase{"stdio", false, "0"}),
                         [](const auto& info) {
                           return std::string(info.param.how) +
                                  (info.param.hang_up ? "HangUp" : "Key");
                         });

std::string Write(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  // The unnamed stream is destroyed at the end of this statement, so the text is written out
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(OtherDropFiles, DoorSysLinesBecomeTheCallersSettings) {
  std::string dir = TempDir();
  // LF line ends, as Unix boards write them; the password (line 14) is never read.
  std::string path = Write(dir, "door.sys",
                           "COM2:\n19200\n8\n3\n19200\nY\nY\nY\nY\nSam Spade\nSan Francisco, CA\n"
                           "555-0199\n555-0100\nsecret\n55\n123\n01/02/96\n3600\n60\nNG\n43\nN\n");
  tools::OtherCall call = tools::ReadOtherDropFile(path);
  EXPECT_EQ(call.kind, tools::OtherCall::Kind::DoorSys);
  EXPECT_FALSE(call.local);
  EXPECT_EQ(call.com, 2);
  EXPECT_EQ(call.node, 3);
  tools::BoardSettings s;
  tools::AddCallSettings(call, s);
  std::map<std::string, std::string> want = {
      {"--name", "Sam Spade"}, {"--city", "San Francisco, CA"},
      {"--phone", "555-0199"}, {"--security", "55"},
      {"--calls", "123"},      {"--minutes", "60"},
      {"--ansi", "off"},       {"--screen-length", "43"},
      {"--baud", "19200"}};
  for (const auto& [option, value] : want) EXPECT_EQ(s.values[option], value) << option;
  for (const auto& [option, value] : s.values)
    EXPECT_EQ(value.find("secret"), std::string::npos) << option;
  std::filesystem::remove_all(dir);
}

std::string DoorSys(const char* port, const char* graphics) {
  return std::string(port) +
         "\r\n19200\r\n8\r\n3\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nSam Spade\r\nSan Francisco, CA\r\n"
         "555-0199\r\n555-0100\r\nsecret\r\n55\r\n123\r\n01/02/96\r\n3600\r\n60\r\n" +
         graphics + "\r\n25\r\nN\r\n";
}

std::string Door32Sys(int emulation) {
  return "2\r\n-1\r\n57600\r\nScript BBS 1.0\r\n7\r\nJane Q. Public\r\nJaneQ\r\n30\r\n60\r\n" +
         std::to_string(emulation) + "\r\n3\r\n";
}

// The board's caller on the launcher's standard input and output: the test
// reads what the door sends and presses a key once the front screen stands.
struct StdioCall {
  int exit_code = -1;
  std::string seen;
};

StdioCall CallOnStdio(const std::vector<std::string>& args, const std::string& dir) {
  StdioCall call;
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) return call;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    int err = open((dir + "/launch.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    for (int fd : {to[0], to[1], from[0], from[1], err}) close(fd);
    setenv("DOORPC_CONSOLE", "none", 1);
    std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/launch"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    execv(ptrs[0], ptrs.data());
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  call.seen = ReadUntil(from[0], kPrompt);
  if (call.seen.find(kPrompt) != std::string::npos && write(to[1], "x", 1) == 1)
    call.seen += ReadUntil(from[0], std::string(1, '\0') + "never", 20);  // to the door's end
  close(to[1]);
  close(from[0]);
  call.exit_code = WaitExit(pid, 30);
  return call;
}

struct StdioCase {
  const char* what;
  const char* file_name;
  std::string drop_file;
  std::vector<std::string> options;
  bool utf8;
  int minutes;  // given to the door
  bool ansi = true;
};

// Boards that hand over the caller on standard input and output, and the
// launcher's options over what their drop files say.
TEST(LaunchOnStdio, TheCallerSeesTheDoorAsTheDropFileAndTheOptionsSay) {
  const StdioCase cases[] = {
      {"DOOR.SYS on COM1: is a remote call", "DOOR.SYS", DoorSys("COM1:", "GR"), {}, false, 60},
      {"--charset utf8 for the caller on standard input and output",
       "DOOR.SYS",
       DoorSys("COM1:", "GR"),
       {"--charset", "utf8"},
       true,
       60},
      {"--minutes wins over the drop file's",
       "DOOR.SYS",
       DoorSys("COM1:", "GR"),
       {"--minutes", "30"},
       false,
       30},
      {"DOOR32.SYS with RIP (emulation 3) is an ANSI caller",
       "door32.sys",
       Door32Sys(3),
       {},
       false,
       60},
      {"DOOR32.SYS with ASCII (emulation 0) is not",
       "door32.sys",
       Door32Sys(0),
       {},
       false,
       60,
       false},
  };
  for (const StdioCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = TempDir();
    std::string path = Write(dir, c.file_name, c.drop_file);
    // The door's DEMO: the ANSI one only for a caller with ANSI.
    Write(dir, "DEMO.ANS", "\033[1;31mRed DEMO.ANS\r\n");
    Write(dir, "DEMO.ASC", "Plain DEMO.ASC\r\n");
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    StdioCall call = CallOnStdio(args, dir);
    EXPECT_EQ(call.exit_code, 0) << ReadFile(dir + "/launch.err");
    ASSERT_NE(call.seen.find(kPrompt), std::string::npos)
        << call.seen << ReadFile(dir + "/launch.err");
    // The front screen, its block characters as the caller's terminal draws them.
    EXPECT_NE(call.seen.find("\033[0;36mcyclone"), std::string::npos) << call.seen;
    EXPECT_EQ(call.seen.find("\u2556") != std::string::npos, c.utf8) << call.seen;
    EXPECT_EQ(call.seen.find("- \xb7 ") != std::string::npos, !c.utf8) << call.seen;
    EXPECT_NE(call.seen.find(c.ansi ? "Red DEMO.ANS" : "Plain DEMO.ASC"), std::string::npos)
        << call.seen;
    // The minutes went to the door, which wrote back what was left (a clock
    // minute may end during the call).
    std::string drop = ReadFile(dir + "/PCEDOOR.DA3");
    ASSERT_EQ(drop.size(), kit::kPceDoorSize);
    int left = kit::pcedoor::MinutesLeftField.Get(reinterpret_cast<const uint8_t*>(drop.data()));
    EXPECT_LE(left, c.minutes);
    EXPECT_GE(left, c.minutes - 1);
    std::filesystem::remove_all(dir);
  }
}

TEST(OtherDropFiles, EveryDoor32EmulationButAsciiIsAnAnsiCaller) {
  std::string dir = TempDir();
  const char* want[] = {"off", "on", "on", "on", "on"};  // ASCII, ANSI, Avatar, RIP, maximum
  for (int emulation = 0; emulation <= 4; ++emulation) {
    SCOPED_TRACE(emulation);
    tools::OtherCall call =
        tools::ReadOtherDropFile(Write(dir, "door32.sys", Door32Sys(emulation)));
    tools::BoardSettings s;
    tools::AddCallSettings(call, s);
    EXPECT_EQ(s.values["--ansi"], want[emulation]);
  }
  std::filesystem::remove_all(dir);
}

// Texts about the caller reach the board's files in CP437, without control
// characters: a UTF-8 board's "Jürgen" keeps its ü, a BEL rings no bell.
TEST(OtherDropFiles, CallerTextsAreCp437WithoutControlCharacters) {
  std::string dir = TempDir();
  struct Case {
    const char* what;
    std::string text;
    std::string name, location;
  } cases[] = {
      {"DOOR32.SYS of a UTF-8 board, with a bell in the alias",
       "\xEF\xBB\xBF"
       "2\r\n-1\r\n0\r\nB\r\n1\r\nJ\xC3\xBCrgen Wei\xC3\x9F\r\nJ\xC3\xBCrgen\a\r\n"
       "1\r\n1\r\n1\r\n1\r\n",
       "J\x81rgen?", ""},
      {"DOOR32.SYS without an alias: the real name",
       "2\n-1\n0\nB\n1\nAnn \xE2\x98\xBA \xE6\x97\xA5\n\n1\n1\n1\n1\n", "Ann ? ?", ""},
      {"DOOR.SYS of a DOS board, in CP437, with ESC in the place",
       "COM1:\n0\n8\n1\n0\nY\nY\nY\nY\nJ\x81rgen\n\x1b[2JK\x94ln\n1\n2\nE\n1\n1\n1\n1\n1\nGR\n",
       "J\x81rgen", "?[2JK\x94ln"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::OtherCall call = tools::ReadOtherDropFile(Write(dir, "drop", c.text));
    EXPECT_EQ(call.name, c.name);
    EXPECT_EQ(call.location, c.location);
  }
  std::filesystem::remove_all(dir);
}

TEST(OtherDropFiles, UnusableFilesAreNamedByTheirLine) {
  std::string dir = TempDir();
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"2\r\n-1\r\n0\r\n", "DOOR32.SYS has 3 lines, not 11"},
      {"7\n5\n0\nB\n1\nA\nA\n1\n1\n1\n1\n", "line 1 (comm type) is 0..2, not '7'"},
      {"4294967298\n5\n0\nB\n1\nA\nA\n1\n1\n1\n1\n",
       "line 1 (comm type) is 0..2, not '4294967298'"},
      {"2\nfive\n0\nB\n1\nA\nA\n1\n1\n1\n1\n", "line 2 (comm handle) is not a number"},
      // Not taken as handle 5, its low 32 bits.
      {"2\n4294967301\n0\nB\n1\nA\nA\n1\n1\n1\n1\n",
       "line 2 (comm handle) is -1..2147483647, not '4294967301'"},
      {"2\n-2\n0\nB\n1\nA\nA\n1\n1\n1\n1\n", "line 2 (comm handle) is -1..2147483647"},
      // A byte-order mark is no part of line 1; the bytes of a bad line are
      // quoted, never passed to the terminal.
      {"\xEF\xBB\xBF"
       "2\nfi\x1b[2Jve\xFF\n0\nB\n1\nA\nA\n1\n1\n1\n1\n",
       "line 2 (comm handle) is not a number: 'fi\\x1B[2Jve\\xFF'"},
      {"COMX:\n0\n8\n1\n0\nY\nY\nY\nY\nA\nB\nC\nD\nE\n1\n1\n1\n1\n1\nGR\n", "line 1 (port)"},
      {"COM99:\n0\n8\n1\n0\nY\nY\nY\nY\nA\nB\nC\nD\nE\n1\n1\n1\n1\n1\nGR\n",
       "line 1 (port) is COM0: to COM8:, not 'COM99:'"},
      {"COM4294967297:\n0\n8\n1\n0\nY\nY\nY\nY\nA\nB\nC\nD\nE\n1\n1\n1\n1\n1\nGR\n",
       "line 1 (port) is COM0: to COM8:"},
      // The reader needs lines 1 to 20 of the 31.
      {"COM1:\n0\n8\n1\n0\nY\nY\nY\nY\nA\nB\nC\n", "DOOR.SYS has 12 lines, not 20 or more"},
  };
  for (const Case& c : cases) {
    std::string path = Write(dir, "drop", c.text);
    try {
      tools::ReadOtherDropFile(path);
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const tools::BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The last case is a short DOOR.SYS; the launcher says so and gives the
  // board exit code 2.
  ProcessResult run = RunProcess({std::string(DOOR_BIN_DIR) + "/launch", dir + "/drop"}, {}, "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, "launch: DOOR.SYS has 12 lines, not 20 or more\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace door_test
