// Callers who send and never read: the door's memory stays flat, and the
// call ends by the inactivity limit or the time limit as for any caller.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string MakeBoard(const std::string& minutes) {
  std::string dir = TempDir();
  ProcessResult run = RunProcess(
      {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote", "--minutes", minutes},
      {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

// The resident memory of a process in kB; 0 once it is gone.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Sends `bytes` over and over while the line takes them, until the door has
// ended; answers the door's exit code and its largest growth in memory
// beyond what it had once the flood had begun.
struct FloodResult {
  int exit_code = -2;
  long growth_kb = 0;
  double seconds = 0;
};
FloodResult Flood(const CallerSocket& d, const std::string& bytes, int limit_seconds) {
  FloodResult r;
  auto start = Clock::now();
  long base = 0;
  std::string chunk;
  while (chunk.size() < 4096) chunk += bytes;
  for (;;) {
    int status = 0;
    if (waitpid(d.pid, &status, WNOHANG) == d.pid) {
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    double gone = std::chrono::duration<double>(Clock::now() - start).count();
    if (gone > limit_seconds) {
      r.exit_code = WaitExit(d.pid, 0);
      break;
    }
    pollfd p{d.caller, POLLOUT, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLOUT))
      (void)!send(d.caller, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    long rss = RssKb(d.pid);
    if (gone > 0.3 && base == 0) base = rss;
    if (base && rss > base) r.growth_kb = std::max(r.growth_kb, rss - base);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

TEST(DoorHostileCaller, TelnetOptionFloodLeavesMemoryFlatAndTheInactivityLimitEndsTheCall) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"IAC DO", "\xFF\xFD\x42"},
      {"IAC WILL", "\xFF\xFB\x42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = MakeBoard("45");
    // 180 machine seconds of inactivity pass in three seconds.
    CallerSocket d = StartDoorOnSocket(dir, {"DOORPC_CLOCK_SPEED=60"}, ",telnet");
    ASSERT_GT(d.pid, 0);
    FloodResult r = Flood(d, c.bytes, 30);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LT(r.growth_kb, 8 * 1024);
    EXPECT_GT(r.seconds, 2.5);  // the inactivity limit, not an early end
    close(d.caller);
    close(d.line);
  }
}

// The minutes left the door wrote back to the drop file.
int MinutesWrittenBack(const std::string& dir) {
  ProcessResult show = RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "show", dir}, {}, "");
  size_t at = show.output.find("minutes left: ");
  return at == std::string::npos ? -9999 : std::atoi(show.output.c_str() + at + 14);
}

TEST(DoorHostileCaller, ACallerWhoStopsReadingALongDemoIsEndedByTheLimits) {
  std::string demo_dir = TempDir();
  {
    std::ofstream demo(demo_dir + "/DEMO", std::ios::binary);
    std::string line(78, '#');
    for (int i = 0; i < 2 * 1024 * 1024 / 80; ++i) demo << line << "\r\n";
  }
  // What ended the call shows in the minutes written back: three minutes of
  // held output, or the last minute running out (held output would have
  // taken it to -2). Half a minute passes in a second, so a busy host's
  // pause moves the count by little.
  struct Case {
    const char* minutes;
    int left_low, left_high;
  } cases[] = {
      {"45", 40, 42},  // output held for the inactivity limit
      {"1", -1, 0},    // the last minute runs out first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.minutes) + " minutes left");
    std::string dir = MakeBoard(c.minutes);
    CallerSocket d = StartDoorOnSocket(dir, {"DOORPC_CLOCK_SPEED=30"}, "", demo_dir);
    ASSERT_GT(d.pid, 0);
    // The kernel's buffer counts each write's overhead: as small as it goes,
    // what it holds of the demo does not depend on how the line writes.
    int small = 4096;
    ASSERT_EQ(setsockopt(d.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    EXPECT_EQ(WaitExit(d.pid, 60), 0);
    int left = MinutesWrittenBack(dir);
    EXPECT_GE(left, c.left_low);
    EXPECT_LE(left, c.left_high);
    close(d.caller);
    close(d.line);
  }
}

}  // namespace
}  // namespace door_test
