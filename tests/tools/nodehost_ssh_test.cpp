// SSH callers of the node host on OpenSSH's own client.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tools/nodehost_calls.h"

namespace door_test {
namespace {

class NodeHostSsh : public NodeHostCalls {
 protected:
  void SetUp() override {
    NodeHostCalls::SetUp();
    if (IsSkipped()) return;
    if (system("command -v ssh >/dev/null") != 0) GTEST_SKIP() << "ssh is not installed";
  }
  // OpenSSH's client as a caller uses: a pty (-tt), the host key taken at
  // first sight, no agent and no keys of the runner's.
  std::string Ssh(const std::string& user) const {
    return "env TERM=xterm ssh -tt -F none -o StrictHostKeyChecking=no -o UserKnownHostsFile=" +
           dir_ + "/known_hosts -o LogLevel=ERROR -o IdentitiesOnly=yes -o IdentityFile=none -o " +
           "IdentityAgent=none -p " + std::to_string(Port("ssh")) + " '" + user + "'@127.0.0.1";
  }
};

TEST_F(NodeHostSsh, TheUserNameCallsAndASilentClientHoldsNoNode) {
  StartHost("1", {"--ssh-port", "0", "--handshake-wait", "2"});
  ASSERT_GT(Port("ssh"), 0) << HostOutput();
  // The host key was made owner-only in the board directory.
  auto key = std::filesystem::status(dir_ + "/board/ssh_host_ed25519_key").permissions();
  EXPECT_EQ(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A client that connects and never gets through the handshake comes first.
  int silent = Raw(Port("ssh"));
  ASSERT_GE(silent, 0);
  // The one node is still free for a real caller.
  Client("ann", Ssh("Ann Ssh"));
  ASSERT_TRUE(ClientShows("ann", kFrontPrompt)) << ClientScreen("ann") << Log();
  // The caller's terminal shows what the door's local screen shows.
  std::vector<std::string> caller = Rows(ClientScreen("ann"));
  std::vector<std::string> console = Rows(Console(1));
  ASSERT_GE(caller.size(), 10u);
  // The console's door screen sits below the status bar's row.
  size_t top = std::find(console.begin(), console.end(), caller[0]) - console.begin();
  ASSERT_LE(top + 10, console.size()) << Console(1);
  for (size_t r = 0; r < 10; ++r) EXPECT_EQ(caller[r], console[top + r]) << "row " << r;
  EXPECT_NE(caller[2].find("- node 1"), std::string::npos) << caller[2];
  EXPECT_NE(caller[1].find("-- - \u2556"), std::string::npos) << caller[1];  // xterm: UTF-8
  EXPECT_NE(Log().find("node 1: \"Ann Ssh\" calls by ssh from 127.0.0.1:"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("terminal \"xterm\", utf8"), std::string::npos) << Log();

  // The silent client was let go when its handshake time ran out.
  std::string banner = ReadUntil(silent, std::string(1, '\0') + "never", 10);
  char c;
  EXPECT_EQ(recv(silent, &c, 1, MSG_DONTWAIT), 0) << banner;
  EXPECT_EQ(banner.rfind("SSH-2.0-", 0), 0u) << banner;

  // A key ends the call; the client leaves with the session's end.
  usleep(3'500'000);
  Keys("ann", "x");
  std::string line = CallLine("Ann Ssh");
  EXPECT_NE(line.find("transport=ssh peer=127.0.0.1:"), std::string::npos) << Log();
  EXPECT_NE(line.find(" exit=0 "), std::string::npos) << line;
  EXPECT_TRUE(ClientShows("ann", "EXIT=0")) << ClientScreen("ann");
  EXPECT_EQ(DropName(1), "Ann Ssh");
}

TEST_F(NodeHostSsh, AskedNameAndAHangUp) {
  StartHost("1", {"--ssh-port", "0", "--ask-name"});
  Client("bob", Ssh("guest"));
  ASSERT_TRUE(ClientShows("bob", "What is your name?")) << ClientScreen("bob") << Log();
  Keys("bob", "'Bob Asked' Enter");
  ASSERT_TRUE(ClientShows("bob", kFrontPrompt)) << ClientScreen("bob") << Log();
  // The client goes away: carrier lost, the door writes its drop file back.
  (*callers_)("kill-session -t bob");
  std::string line = CallLine("Bob Asked");
  EXPECT_NE(line.find(" exit=99 "), std::string::npos) << Log();
  // The door wrote the drop file back, and the log reads the same minutes.
  int left = DropMinutesLeft(1);
  EXPECT_GT(left, 0);
  EXPECT_NE(line.find(" minutes_left=" + std::to_string(left)), std::string::npos) << line;
  EXPECT_EQ(DropName(1), "Bob Asked");
}

}  // namespace
}  // namespace door_test
