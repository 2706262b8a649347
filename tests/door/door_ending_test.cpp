// The end of a call through the built door on a socket: what the door sent
// last reaches the caller, every byte, every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultRuns = 40;  // the sanitized door starts slowly; the plain build runs them all
#else
constexpr int kDefaultRuns = 200;
#endif
// scripts/soak_ending.sh asks for more.
const int kRuns =
    std::getenv("DOOR_ENDING_RUNS") ? std::atoi(std::getenv("DOOR_ENDING_RUNS")) : kDefaultRuns;
constexpr int kAtOnce = 8;

std::string EndingDoorPath() {
  return std::string(DOOR_BIN_DIR) + "/ending_door";
}

std::string MakeBoard() {
  std::string dir = TempDir();
  ProcessResult run = RunProcess(
      {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote", "--com", "1"}, {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

// Everything the caller's end holds once the door has gone.
std::string DrainCaller(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

struct Ending {
  int exit_code;
  std::string received;
};

// Runs the ending door `runs` times, `kAtOnce` at a time, each on its own
// board, and gives what each caller received.
std::vector<Ending> RunEndings(int runs, const std::string& how) {
  std::vector<std::string> boards;
  for (int i = 0; i < kAtOnce; ++i) boards.push_back(MakeBoard());
  std::vector<Ending> endings;
  for (int first = 0; first < runs; first += kAtOnce) {
    std::vector<CallerSocket> calls;
    for (int i = first; i < runs && i < first + kAtOnce; ++i)
      calls.push_back(StartDoorOnSocket(boards[size_t(i - first)], {"ENDING_DOOR=" + how}, "", "",
                                        EndingDoorPath()));
    for (CallerSocket& c : calls) {
      int code = WaitExit(c.pid);
      endings.push_back({code, DrainCaller(c.caller)});
      close(c.caller);
      close(c.line);
    }
  }
  return endings;
}

// The exit procedure's last bytes: the caller's attributes reset for the board.
const std::string kReset = "\033[0m";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(DoorEnding, AGoodbyeLineJustBeforeTheEndReachesTheCallerEveryTime) {
  const std::string goodbye = "Thanks for calling, goodbye!\r\n" + kReset;
  int whole = 0;
  std::string first_bad;
  for (const Ending& e : RunEndings(kRuns, "goodbye")) {
    EXPECT_EQ(e.exit_code, 0);
    if (EndsWith(e.received, goodbye))
      ++whole;
    else if (first_bad.empty())
      first_bad = e.received.empty() ? "(nothing)" : e.received;
  }
  EXPECT_EQ(whole, kRuns) << "one caller got: " << first_bad;
  std::printf("goodbye line whole at the caller: %d of %d runs\n", whole, kRuns);
}

TEST(DoorEnding, ARunTimeErrorAfterOutputIsReportedToTheCallerInFull) {
  const std::string tail = std::string(2, ' ') + std::string(65, '\xC4') + "\r\n\r\n\r\n" + kReset;
  int whole = 0;
  std::string first_bad;
  for (const Ending& e : RunEndings(kRuns, "error")) {
    EXPECT_EQ(e.exit_code, 0);  // the kit reported it
    bool ok = e.received.find("The door is about to fail.\r\n") != std::string::npos &&
              e.received.find("  FATAL ERROR: Division by zero at ") != std::string::npos &&
              EndsWith(e.received, tail);
    if (ok)
      ++whole;
    else if (first_bad.empty())
      first_bad = e.received.empty() ? "(nothing)" : e.received;
  }
  EXPECT_EQ(whole, kRuns) << "one caller got: " << first_bad;
}

TEST(DoorEnding, APacedCallerWhoPressesAKeyEarlyStillGetsEverythingSentBefore) {
  // At 2400 characters a second the front screen takes half a second; the
  // key comes long before it has all arrived, and the door ends at once.
  const std::string prompt = "Oo [Press any key to Continue!] oO \r\n" + kReset;
  std::string dir = MakeBoard();
  CallerSocket d = StartDoorOnSocket(dir, {}, ",cps=2400");
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, "\033[2J", 10);
  usleep(300'000);
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  EXPECT_EQ(WaitExit(d.pid), 0);
  got += DrainCaller(d.caller);
  EXPECT_TRUE(EndsWith(got, prompt))
      << got.size() << " bytes, ending " << got.substr(got.size() - 40);
  EXPECT_GT(got.size(), 1000u);
  close(d.caller);
  close(d.line);
}

}  // namespace
}  // namespace door_test
