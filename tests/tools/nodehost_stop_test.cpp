// How the node host ends: a stop with callers in doors, a start that fails,
// and a host killed outright.
#include <filesystem>
#include <string>

#include "tests/tools/nodehost_fixture.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;

const char kShuttingDown[] = "\r\nThe board is shutting down. Please call again later.\r\n";

// A caller in a door hears why the line goes: the door's own last bytes
// (its colours reset), then the host's word.
TEST_F(NodeHost, CallersInADoorAreToldTheBoardIsGoingDown) {
  StartHost();
  std::string seen;
  int ann = RawCaller("Ann", seen);
  ASSERT_GE(ann, 0);
  ASSERT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
  int greeted = Connect(port_);
  ASSERT_GE(greeted, 0);
  fds_.push_back(greeted);
  ASSERT_NE(ReadUntil(greeted, "What is your name? ").find("name?"), std::string::npos);
  EXPECT_EQ(StopHost(), 0);
  std::string last = ReadToEnd(ann);
  EXPECT_TRUE(last.ends_with(std::string("\033[0m") + kShuttingDown)) << last;
  EXPECT_EQ(ReadToEnd(greeted), kShuttingDown);
  EXPECT_TRUE(LogShows("node=1 caller=\"Ann\"")) << Log();
}

struct FailedStart {
  const char* name;
  bool port_taken;  // else another program holds the host's tmux server
};
void PrintTo(const FailedStart& c, std::ostream* os) {
  *os << c.name;
}

class NodeHostStart : public NodeHost, public ::testing::WithParamInterface<FailedStart> {};

// A start that fails leaves nothing behind in TMPDIR: a service manager
// that tries again and again does not pile up the host's directories.
TEST_P(NodeHostStart, AFailedStartLeavesNothingBehind) {
  int listener = -1;
  if (GetParam().port_taken) {
    listener = LoopbackListener(port_);
    ASSERT_GE(listener, 0);
  } else {
    Shell("tmux -L " + server_ + " new-session -d -s nodes 'sleep 60'");
  }
  StartHost({}, false);
  EXPECT_EQ(WaitExit(host_, 30), 2) << HostOutput();
  host_ = -1;
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{}) << HostOutput();
  EXPECT_FALSE(fs::exists(RecordPath()));
  if (listener >= 0) close(listener);
  // The other program's tmux server is not the host's to end.
  if (!GetParam().port_taken) {
    EXPECT_EQ(system(("tmux -L " + server_ + " has-session -t nodes 2>/dev/null").c_str()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Causes, NodeHostStart,
                         ::testing::Values(FailedStart{"PortTaken", true},
                                           FailedStart{"TmuxServerTaken", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host killed outright (SIGKILL) leaves its channel, its tmux server and
// its calls; the next start clears them away by itself and logs the calls
// it cut off.
TEST_F(NodeHost, ARestartAfterTheHostWasKilledCleansUpAndLogsTheCutOffCalls) {
  StartHost();
  std::string seen;
  int ann = RawCaller("Ann", seen, "127.0.0.7");
  ASSERT_GE(ann, 0);
  ASSERT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(RecordPath()).find("call 1 ") != std::string::npos; }, 10));
  std::string old_server = Shell("tmux -L " + server_ + " display-message -p '#{pid}'");
  ASSERT_FALSE(old_server.empty());
  ASSERT_EQ(kill(host_, SIGKILL), 0);
  WaitExit(host_, 10);
  host_ = -1;
  ASSERT_EQ(Entries(tmp_).size(), 1u);  // its channel is left

  port_ = 0;
  StartHost();
  EXPECT_NE(Log().find("ended without a stop; 1 call(s) cut off"), std::string::npos) << Log();
  EXPECT_TRUE(std::regex_search(
      Log(), std::regex("call node=1 caller=\"Ann\" transport=telnet peer=127\\.0\\.0\\.7:[0-9]+ "
                        "start=\"[-0-9: ]+\" end=\"[-0-9: ]+\" exit=cut-off minutes_left=[0-9]+")))
      << Log();
  // The old server went, and with it the door on Ann's line.
  EXPECT_NE(Shell("tmux -L " + server_ + " display-message -p '#{pid}'"), old_server);
  ReadToEnd(ann);
  std::vector<std::string> now = Entries(tmp_);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(HostOutput().find("cannot start the node consoles"), std::string::npos);
  // The new host takes calls.
  int bob = RawCaller("Bob", seen);
  ASSERT_GE(bob, 0);
  EXPECT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
  EXPECT_EQ(StopHost(), 0);
  EXPECT_FALSE(fs::exists(RecordPath()));
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
}

}  // namespace
}  // namespace door_test
