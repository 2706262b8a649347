// What the sysop's terminal shows once the door has ended: the door's last
// screen above the shell prompt, in its colours, the terminal as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::Shell;
using test_util::WaitFor;

bool HaveTmux() {
  return system("command -v tmux >/dev/null 2>&1") == 0;
}

// The door run by a shell in a tmux pane of `columns` x `rows`; the pane stays
// open after the door ends so that the test can read it.
class Pane {
 public:
  Pane(const std::string& dir, const std::string& door_command, int columns = 80, int rows = 25)
      : dir_(dir), name_("lastscreen" + std::to_string(getpid()) + "_" + std::to_string(++count_)) {
    std::string script = dir + "/run.sh";
    FILE* f = fopen(script.c_str(), "w");
    fprintf(f, "cd %s\nstty -g > before\n%s\necho \"rc=$?\"\nstty -g > after\nsleep 60\n",
            dir.c_str(), door_command.c_str());
    fclose(f);
    Tmux("new-session -d -s " + name_ + " -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " 'sh " + script + "'");
  }
  ~Pane() { Tmux("kill-server"); }

  std::string Tmux(const std::string& args) { return Shell("tmux -L " + name_ + " " + args); }
  // The pane's text (with `-e`, its colours as escape sequences too).
  std::string Text(const std::string& flags = "") {
    return Tmux("capture-pane -p " + flags + " -t " + name_);
  }
  bool Ended() {
    return WaitFor([&] { return !ReadFile(dir_ + "/after").empty(); }, 30);
  }
  bool TerminalAsBefore() { return ReadFile(dir_ + "/before") == ReadFile(dir_ + "/after"); }

 private:
  std::string dir_, name_;
  static inline int count_ = 0;
};

std::string MakeBoard(const std::vector<std::string>& options) {
  std::string dir = TempDir();
  std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir};
  argv.insert(argv.end(), options.begin(), options.end());
  ProcessResult run = RunProcess(argv, {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

// The last sequence starting with `prefix` (a foreground or background
// colour, as tmux writes them) before `at`.
std::string LastColourBefore(const std::string& text, size_t at, const std::string& prefix) {
  size_t found = text.rfind(prefix, at);
  if (found == std::string::npos) return "";
  return text.substr(found, text.find('m', found) - found + 1);
}

std::string DoorCommand(const std::string& dir, const std::string& env, const std::string& args) {
  return "env PCEXPRESS='" + DosPath(dir) + "' " + env + " " + DoorPath() + " " + args;
}

TEST(DoorLastScreen, EndingTextsStayOnTheTerminalAboveThePrompt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::vector<std::string> board;
    std::string env, args;
    std::vector<std::string> shown;  // in this order, all above the prompt
    int exit_code;
  } cases[] = {
      {{"--local"},
       "",
       "-?",
       {" Valid command line switches for all doors written with VARNOK Version 2.67",
        " -?  This help screen switch", "[ VARNOK kit by Mira Solvik ]"},
       0},
      {{"--local"},
       "",
       "-N12",
       {"VARNOK 2.67: Abnormal termination.",
        "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9",
        "Use /? or -? for help with command line switches..."},
       2},
      // COM9 is no port: the open refuses the number (8901, low byte 197).
      {{"--remote", "--com", "9"}, "", "", {"Failed to open port...", "Error code: 197"}, 197},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.board.back());
    std::string dir = MakeBoard(c.board);
    Pane pane(dir, DoorCommand(dir, c.env, c.args));
    ASSERT_TRUE(pane.Ended()) << pane.Text();
    std::string text = pane.Text();
    size_t at = 0;
    for (const std::string& s : c.shown) {
      size_t found = text.find(s, at);
      ASSERT_NE(found, std::string::npos) << s << "\n" << text;
      at = found + s.size();
    }
    EXPECT_NE(text.find("rc=" + std::to_string(c.exit_code) + "\n", at), std::string::npos) << text;
    EXPECT_TRUE(pane.TerminalAsBefore());
  }
}

// A caller on a TCP line who hangs up after the front screen.
TEST(DoorLastScreen, CarrierLossLeavesTheFrontScreenInItsColoursAndTheMessage) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);

  std::string dir = MakeBoard({"--remote", "--com", "1", "--board-name", "Gale Force"});
  std::string env = "DOORPC_COM1=tcp:127.0.0.1:" + std::to_string(port);
  std::string got;
  std::thread caller([&] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    got = ReadUntil(fd, "Press any key to Continue!");
    close(fd);  // the caller hangs up
  });
  Pane pane(dir, DoorCommand(dir, env, ""));
  bool ended = pane.Ended();
  caller.join();
  close(listener);
  ASSERT_TRUE(ended) << pane.Text();
  ASSERT_NE(got.find("Press any key to Continue!"), std::string::npos) << got;

  std::string text = pane.Text();
  size_t board = text.find("Gale Force");
  size_t message = text.find("No carrier..., Exiting with error level 99.");
  size_t prompt = text.find("rc=99\n");
  ASSERT_NE(board, std::string::npos) << text;
  ASSERT_NE(message, std::string::npos) << text;
  ASSERT_NE(prompt, std::string::npos) << text;
  EXPECT_LT(board, message);
  EXPECT_LT(message, prompt);
  // In its colours: the front screen's frame is drawn in blue, and the
  // prompt's line is back to the terminal's own colours.
  std::string coloured = pane.Text("-e");
  EXPECT_NE(coloured.find("\033[34m"), std::string::npos) << coloured;
  size_t rc = coloured.find("rc=99");
  ASSERT_NE(rc, std::string::npos);
  EXPECT_EQ(LastColourBefore(coloured, rc, "\033[3"), "\033[39m") << coloured;
  EXPECT_EQ(LastColourBefore(coloured, rc, "\033[4"), "\033[49m") << coloured;
  EXPECT_TRUE(pane.TerminalAsBefore());
}

}  // namespace
}  // namespace door_test
