// Callers on different transports at once share the host's nodes, and a
// caller beyond them is told so on its own transport.
#include <gtest/gtest.h>

#include "tests/tools/nodehost_calls.h"

namespace door_test {
namespace {

using NodeHostTransports = NodeHostCalls;

const char kBusy[] = "Sorry, every node is busy. Please call again later.";

TEST_F(NodeHostTransports, TwoCallersOnTwoTransportsAndTheThirdTurnedAwayOnItsOwn) {
  if (system("command -v ssh >/dev/null") != 0) GTEST_SKIP() << "ssh is not installed";
  StartHost("1-2", {"--ssh-port", "0", "--rlogin-port", "0", "--web-port", "0"});
  Client("ann",
         "env TERM=xterm ssh -tt -F none -o StrictHostKeyChecking=no -o "
         "UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o IdentitiesOnly=yes -o "
         "IdentityFile=none -o IdentityAgent=none -p " +
             std::to_string(Port("ssh")) + " 'Ann Ssh'@127.0.0.1");
  ASSERT_TRUE(ClientShows("ann", kFrontPrompt)) << ClientScreen("ann") << Log();
  int bob = Raw(Port("rlogin"));
  const std::string hello("\0Bob Rlogin\0bob\0ansi-bbs/38400\0", 31);
  ASSERT_EQ(write(bob, hello.data(), hello.size()), ssize_t(hello.size()));
  ASSERT_NE(ReadUntil(bob, kFrontPrompt).find(kFrontPrompt), std::string::npos) << Log();

  // Both nodes are taken: an rlogin caller and an SSH caller are turned away
  // on their own lines, and no greeting holds a node for them.
  int third = Raw(Port("rlogin"));
  const std::string cy("\0Cy\0cy\0vt100\0", 13);
  ASSERT_EQ(write(third, cy.data(), cy.size()), ssize_t(cy.size()));
  std::string told = ReadUntil(third, std::string(1, '\0') + "never", 10);
  EXPECT_EQ(told, std::string(1, '\0') + "\r\n" + kBusy + "\r\n");
  Client("dee",
         "ssh -tt -F none -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
         "-o LogLevel=ERROR -p " +
             std::to_string(Port("ssh")) + " dee@127.0.0.1");
  EXPECT_TRUE(ClientShows("dee", kBusy)) << ClientScreen("dee");
  EXPECT_TRUE(ClientShows("dee", "EXIT=")) << ClientScreen("dee");
  if (CanBrowse()) {
    ProcessResult page = Browse(dir_ + "/eve", {"--wait", kBusy, "--then", "wait"});
    EXPECT_NE(page.output.find("front screen: true"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find("ended: The call has ended."), std::string::npos) << page.output;
    EXPECT_NE(Log().find("turned a web caller from 127.0.0.1:"), std::string::npos) << Log();
  }
  EXPECT_NE(Log().find("turned a rlogin caller from 127.0.0.1:"), std::string::npos) << Log();
  EXPECT_NE(Log().find("turned a ssh caller from 127.0.0.1:"), std::string::npos) << Log();

  // The nodes' windows name their callers; each call ends on its own.
  std::string windows = test_util::Shell("tmux -L " + server_ + " list-windows -F '#W' -t nodes");
  EXPECT_NE(windows.find("node1 Ann Ssh"), std::string::npos) << windows;
  EXPECT_NE(windows.find("node2 Bob Rlogin"), std::string::npos) << windows;
  Keys("ann", "x");
  EXPECT_NE(CallLine("Ann Ssh").find("transport=ssh"), std::string::npos) << Log();
  close(bob);
  fds_.erase(std::find(fds_.begin(), fds_.end(), bob));
  std::string line = CallLine("Bob Rlogin");
  EXPECT_NE(line.find("transport=rlogin"), std::string::npos) << Log();
  EXPECT_NE(line.find(" exit=99 "), std::string::npos) << line;
}

}  // namespace
}  // namespace door_test
