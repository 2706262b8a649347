// A remote call end to end: board files made by the tool, the door started
// with its COM1 on one end of a socket pair, the test playing the caller on
// the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/door/process.h"

namespace door_test {
namespace {

struct Door {
  pid_t pid = -1;
  int caller = -1;  // the test's end
  int line = -1;    // the board's copy of the door's end
};

Door StartDoor(const std::string& dir, const std::vector<std::string>& env,
               const std::string& cwd = "") {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  Door d;
  d.caller = sv[0];
  d.line = sv[1];
  d.pid = fork();
  if (d.pid == 0) {
    close(sv[0]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    setenv("PCEXPRESS", DosPath(dir).c_str(), 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::string door = DoorPath();
    execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return d;
}

// Reads what the caller receives until `wanted` has arrived (or time is up).
std::string ReadUntil(int fd, const std::string& wanted, int seconds = 30) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  while (got.find(wanted) == std::string::npos) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

int WaitExit(pid_t pid, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    usleep(10'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeBoard(const std::vector<std::string>& options) {
  std::string dir = TempDir();
  std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir};
  argv.insert(argv.end(), options.begin(), options.end());
  ProcessResult run = RunProcess(argv, {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

const char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

TEST(DoorRemote, CallerGetsTheFrontScreenAndAKeyEndsWithTheLineUp) {
  std::string dir = MakeBoard({"--remote", "--com", "1", "--baud", "19200", "--board-name",
                               "The Wind Tunnel", "--calls", "42", "--minutes", "45"});
  Door d = StartDoor(dir, {"DOORPC_SCREEN_DUMP=" + dir + "/screen.bin"});
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, kPrompt);
  ASSERT_NE(got.find(kPrompt), std::string::npos) << got;
  EXPECT_NE(got.find("\033[3;29H\033[0;37m19200"), std::string::npos);
  EXPECT_NE(got.find("\033[6;34H\033[0;37mThe Wind Tunnel"), std::string::npos);
  EXPECT_NE(got.find("\033[6;14H\033[0;37m42"), std::string::npos);
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  EXPECT_EQ(WaitExit(d.pid), 0);
  // The door did not hang up: the board's end of the line still carries data.
  ASSERT_EQ(write(d.caller, "ok", 2), 2);
  EXPECT_EQ(ReadUntil(d.line, "ok", 5), "ok");
  close(d.caller);
  close(d.line);
}

TEST(DoorRemote, DemoFileGoesOutUnchangedRightBeforeTheFrontScreen) {
  std::string dir = MakeBoard({"--remote", "--ansi", "on"});
  std::string demo_dir = TempDir();
  FILE* f = fopen((demo_dir + "/DEMO.ASC").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("Hi |07@X0F@USERNAME@\r\nlast", f);  // no line end after the last line
  fclose(f);
  Door d = StartDoor(dir, {}, demo_dir);
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, kPrompt);
  // Codes and macros inside a display file reach the caller as they stand.
  EXPECT_EQ(got.substr(0, 41), "\033[2J\r\nHi |07@X0F@USERNAME@\r\nlast\r\n\r\n\033[40m");
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  EXPECT_EQ(WaitExit(d.pid), 0);
  close(d.caller);
  close(d.line);
}

TEST(DoorRemote, CallerHangingUpEndsWithErrorLevel99AndTheDropFileWritten) {
  std::string dir = MakeBoard({"--remote", "--com", "1", "--minutes", "45"});
  std::string dump = dir + "/screen.bin";
  // Half a minute of machine time passes in each second of the test: 75 s
  // before the hang-up, well short of the inactivity warning at 120 s.
  Door d = StartDoor(dir, {"DOORPC_SCREEN_DUMP=" + dump, "DOORPC_CLOCK_SPEED=30"});
  ASSERT_GT(d.pid, 0);
  ReadUntil(d.caller, kPrompt);
  usleep(2'500'000);
  close(d.caller);
  shutdown(d.line, SHUT_RDWR);  // the caller is gone for the board too
  EXPECT_EQ(WaitExit(d.pid), 99);
  close(d.line);
  std::string screen = ReadFile(dump);
  bool found = false;
  for (int row = 1; row <= 25; ++row)
    if (DumpRow(screen, row).find("No carrier..., Exiting with error level 99.") !=
        std::string::npos)
      found = true;
  EXPECT_TRUE(found);
  // The minutes left at the end are stored back: one or two of the 45 are gone.
  ProcessResult show = RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "show", dir}, {}, "");
  size_t at = show.output.find("minutes left: ");
  ASSERT_NE(at, std::string::npos) << show.output;
  int left = std::atoi(show.output.c_str() + at + 14);
  EXPECT_GE(left, 43);
  EXPECT_LE(left, 44);
}

}  // namespace
}  // namespace door_test
