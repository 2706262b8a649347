// How the node host ends: a stop with callers in doors, a start that fails,
// and a host killed outright.
#include <filesystem>
#include <string>

#include "tests/tools/nodehost_fixture.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;

const char kShuttingDown[] = "\r\nThe board is shutting down. Please call again later.\r\n";

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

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

}  // namespace
}  // namespace door_test
