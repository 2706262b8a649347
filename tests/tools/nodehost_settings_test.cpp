// The node host's board files: host options set up a sample board when the
// host makes it; after that each call uses what the node's files hold.
#include <string>

#include "tests/tools/nodehost_fixture.h"

namespace door_test {
namespace {

std::string Shown(const std::string& board, int node) {
  return RunProcess(
             {std::string(DOOR_BIN_DIR) + "/boardfile", "show", board, "-n", std::to_string(node)},
             {}, "")
      .output;
}

class NodeHostBoard : public NodeHost {
 protected:
  // One call on node 1 (node 2 is taken by nobody, so node 1 is the first
  // free one); what the caller saw of it.
  std::string OneCall() {
    std::string seen;
    int fd = RawCaller("Ann", seen);
    if (fd < 0) return "";
    EXPECT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
    EXPECT_EQ(write(fd, "x", 1), 1);
    ReadToEnd(fd);
    return seen;
  }
  void Restart(const std::vector<std::string>& options) {
    StopHost();
    port_ = 0;
    StartHost(options);
  }
};

TEST_F(NodeHostBoard, TheSysopsConfigurationLastsAcrossCallsAndRestarts) {
  StartHost();
  std::string board = dir_ + "/board";
  ProcessResult edit =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", board, "-n", "1", "--update",
                  "--no-drop-file", "--board-name", "Sysop Corner", "--display-dir", "C:\\ART\\"},
                 {}, "");
  ASSERT_EQ(edit.exit_code, 0) << edit.output;

  EXPECT_NE(OneCall().find("Sysop Corner"), std::string::npos);
  std::string shown = Shown(board, 1);
  EXPECT_NE(shown.find("board name: Sysop Corner"), std::string::npos) << shown;
  EXPECT_NE(shown.find("display directory: C:\\ART\\"), std::string::npos) << shown;

  // Another board name on the host's command line sets up no sample board
  // over the one that is there.
  Restart({"--board-name", "Other Name"});
  EXPECT_NE(OneCall().find("Sysop Corner"), std::string::npos);
  EXPECT_NE(Shown(board, 1).find("board name: Sysop Corner"), std::string::npos);

  // Asked to, every call writes the host's options over the node's.
  Restart({"--board-name", "Forced Name", "--reconfigure"});
  EXPECT_NE(OneCall().find("Forced Name"), std::string::npos);
  shown = Shown(board, 1);
  EXPECT_NE(shown.find("board name: Forced Name"), std::string::npos) << shown;
  EXPECT_NE(shown.find("display directory: C:\\\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace door_test
