// The news door of examples/, built against the installed kit, on a caller's
// real terminal: tmux runs a terminal program joined to the board's socket,
// and the door gets the board's end of it as its COM1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/door/tmux_call.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::WaitFor;

// One character of a pane captured with its colours (tmux capture-pane -e,
// whose colour changes carry on from line to line).
struct PaneCell {
  char ch;
  int fg;  // 30..37, or 39 for the terminal's default
  bool bold;
};

std::vector<PaneCell> ParseSgr(const std::string& pane) {
  std::vector<PaneCell> cells;
  int fg = 39;
  bool bold = false;
  for (size_t i = 0; i < pane.size(); ++i) {
    if (pane[i] != '\033') {
      cells.push_back({pane[i], fg, bold});
      continue;
    }
    size_t end = pane.find('m', i);
    if (end == std::string::npos) break;
    std::string params = pane.substr(i + 2, end - i - 2);
    for (size_t at = 0; at != std::string::npos;) {
      int n = std::atoi(params.c_str() + at);
      if (n == 0) fg = 39, bold = false;
      if (n == 1) bold = true;
      if (n == 22) bold = false;
      if ((n >= 30 && n <= 37) || n == 39) fg = n;
      at = params.find(';', at);
      if (at != std::string::npos) ++at;
    }
    i = end;
  }
  return cells;
}

// The colour of `text` where it first stands on the screen `pane`.
PaneCell ColourOf(const std::string& pane, const std::string& text) {
  std::vector<PaneCell> cells = ParseSgr(pane);
  std::string chars;
  for (const PaneCell& c : cells) chars.push_back(c.ch);
  size_t at = chars.find(text);
  if (at != std::string::npos) return cells[at];
  ADD_FAILURE() << "\"" << text << "\" is not on the screen:\n" << chars;
  return {' ', 0, false};
}

struct Answer {
  const char* name;
  const char* keys;  // for tmux send-keys
  int calls;
  const char* echo;
  bool news;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << a.name;
}

class NewsDoorCall : public TmuxCall, public ::testing::WithParamInterface<Answer> {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null && command -v socat >/dev/null") != 0)
      GTEST_SKIP() << "tmux or socat is not installed";
    dir_ = TempDir();
    ProcessResult made =
        RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir_, "--remote", "--name",
                    "Jane Doe", "--board-name", "The Wind Tunnel", "--minutes", "45", "--calls",
                    std::to_string(GetParam().calls)},
                   {}, "");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ + "/caller.sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    // The caller's terminal: raw, so each key goes out as it is typed.
    StartCaller("socat -,raw,echo=0 UNIX-CONNECT:" + path + "; sleep 30");
    line_ = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(line_, 0);

    std::string dos_dir = DosPath(dir_);
    pid_ = fork();
    if (pid_ == 0) {
      // The door finds its NEWS file in the current directory, beside it.
      if (chdir(EXAMPLES_BIN_DIR) != 0) _exit(126);
      setenv("PCEXPRESS", dos_dir.c_str(), 1);
      setenv("DOORPC_CONSOLE", "none", 1);
      setenv("DOORPC_SCREEN_DUMP", (dir_ + "/screen.bin").c_str(), 1);
      setenv("DOORPC_COM1", ("fd:" + std::to_string(line_)).c_str(), 1);
      execl("./newsdoor", "newsdoor", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  bool Shows(const std::string& text) {
    return WaitFor([&] { return Pane().find(text) != std::string::npos; }, 30);
  }
};

TEST_P(NewsDoorCall, CallerAnswersSeesTheNewsOrNotAndGoesBackToTheBoard) {
  const Answer& a = GetParam();
  ASSERT_TRUE(Shows("Read today's news? [Y/n]")) << Pane();
  std::string screen = Pane();
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "Hello Jane Doe, welcome to The Wind Tunnel.");
  EXPECT_EQ(screen.find("Your first call here!") != std::string::npos, a.calls == 1) << screen;
  // Pipe and @X codes reach the caller's terminal as colours.
  std::string coloured = Pane(true);
  PaneCell name = ColourOf(coloured, "Jane Doe");
  EXPECT_TRUE(name.bold && name.fg == 36) << "light cyan";
  PaneCell board = ColourOf(coloured, "The Wind Tunnel");
  EXPECT_TRUE(board.bold && board.fg == 37) << "white";
  PaneCell question = ColourOf(coloured, "Read today's news?");
  EXPECT_TRUE(question.bold && question.fg == 33) << "yellow";
  EXPECT_FALSE(ColourOf(coloured, "[Y").bold);

  Type(a.keys);
  ASSERT_TRUE(Shows("Press any key to return to The Wind Tunnel, Jane Doe.")) << Pane();
  screen = Pane();
  EXPECT_NE(screen.find(std::string("Read today's news? [Y/n] ") + a.echo + "\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(
      screen.find("Today on the board\n------------------\nThe file areas") != std::string::npos,
      a.news)
      << screen;

  Type("x");
  EXPECT_EQ(ExitCode(), 0);
  // The line is still up: the board talks to the caller on it again.
  ASSERT_EQ(write(line_, "back at the board", 17), 17);
  EXPECT_TRUE(Shows("Jane Doe. back at the board")) << Pane();
  // The drop file went back with the minutes left, and the sysop saw the call.
  ProcessResult show = RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "show", dir_}, {}, "");
  size_t at = show.output.find("minutes left: ");
  ASSERT_NE(at, std::string::npos) << show.output;
  int left = std::atoi(show.output.c_str() + at + 14);
  EXPECT_TRUE(left == 44 || left == 45) << left;
  std::string row = DumpRow(ReadFile(dir_ + "/screen.bin"), 3);
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1),
            "Hello Jane Doe, welcome to The Wind Tunnel.");
}

INSTANTIATE_TEST_SUITE_P(Answers, NewsDoorCall,
                         ::testing::Values(Answer{"Yes", "y", 1, "Yes", true},
                                           Answer{"No", "n", 42, "No", false},
                                           Answer{"Enter", "Enter", 42, "Yes", true},
                                           // Other keys are no answer: only the N counts.
                                           Answer{"OtherKeysFirst", "q 5 N", 1, "No", false}),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                           return std::string(info.param.name);
                         });

// The README's recipe as written: socat hands each TCP caller to the door on
// its standard input and output, and the caller uses the telnet client. The
// wire's telnet option makes the door ask the client for character mode (it
// echoes, and each key goes at once); without it telnet sends a line at a
// time and the Enter after the answer is taken for the next key.
TEST(NewsDoorRecipe, ATelnetCallerThroughSocatAnswersKeyByKey) {
  if (system("command -v tmux >/dev/null && command -v socat >/dev/null && "
             "command -v telnet >/dev/null") != 0)
    GTEST_SKIP() << "tmux, socat or telnet is not installed";
  std::string dir = TempDir();
  ProcessResult made = RunProcess(
      {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote", "--name", "Jane Doe"},
      {"DOORPC_DRIVE_C=" + dir}, "");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_EQ(system(("cp " DOOR_SOURCE_DIR "/examples/newsdoor/NEWS.ASC " + dir).c_str()), 0);
  int port = FreeLoopbackPort();
  pid_t board = fork();
  if (board == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    setenv("DOORPC_DRIVE_C", dir.c_str(), 1);
    setenv("PCEXPRESS", "C:\\", 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_COM1", "stdio,telnet", 1);
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    std::string door = "EXEC:" EXAMPLES_BIN_DIR "/newsdoor";
    execlp("socat", "socat", listen.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // socat takes one connection: the caller dials once it listens.
  ASSERT_TRUE(WaitFor([&] { return LoopbackListening(port); }, 20));
  test_util::Tmux caller(dir + "/tmux");
  auto pane = [&] { return caller("capture-pane -p -J"); };
  caller("new-session -d -x 80 -y 25 'telnet 127.0.0.1 " + std::to_string(port) + "; sleep 30'");
  ASSERT_TRUE(WaitFor([&] { return pane().find("Connected to") != std::string::npos; }, 20))
      << pane();
  ASSERT_TRUE(WaitFor([&] { return pane().find("[Y/n]") != std::string::npos; }, 30)) << pane();
  caller("send-keys y");  // no Enter: the key goes as it is typed
  EXPECT_TRUE(
      WaitFor([&] { return pane().find("Press any key to return") != std::string::npos; }, 30))
      << pane();
  std::string screen = pane();
  EXPECT_NE(screen.find("Read today's news? [Y/n] Yes\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Today on the board"), std::string::npos) << screen;
  // The door waits for that key, then hands the caller back and socat hangs up.
  usleep(300'000);
  EXPECT_EQ(waitpid(board, nullptr, WNOHANG), 0);
  caller("send-keys x");
  EXPECT_TRUE(
      WaitFor([&] { return pane().find("Connection closed by foreign") != std::string::npos; }, 30))
      << pane();
  int status = 0;
  EXPECT_TRUE(WaitFor([&] { return waitpid(board, &status, WNOHANG) == board; }, 30));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  caller.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace door_test
