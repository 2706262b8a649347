// rlogin callers of the node host: the handshake's parts, a real client and
// a raw one for the exact bytes.
#include <gtest/gtest.h>
#include <pwd.h>

#include "tests/tools/nodehost_calls.h"
#include "tools/nodehost/rlogin_transport.h"

namespace door_test {
namespace {

using nodehost::RloginHandshake;

struct HandshakeCase {
  std::string bytes;
  RloginHandshake::Step step;
  std::string caller, terminal;
  size_t used;  // bytes taken before the step was known
};

TEST(RloginHandshake, TakesTheOpeningAndNothingAfterIt) {
  const std::string long_name(600, 'a');
  const HandshakeCase cases[] = {
      {std::string("\0Ann\0guest\0ansi-bbs/38400\0xyz", 29), RloginHandshake::Step::kDone, "Ann",
       "ansi-bbs", 26},
      // No client user name: the server user name is the caller's.
      {std::string("\0\0Bob Server\0vt100\0", 19), RloginHandshake::Step::kDone, "Bob Server",
       "vt100", 19},
      {std::string("\0Cy\0\0\0", 6), RloginHandshake::Step::kDone, "Cy", "", 6},
      {std::string("\0Dee\0dee\0xterm", 14), RloginHandshake::Step::kMore, "", "", 14},
      {std::string("Ann\0guest\0vt100\0", 16), RloginHandshake::Step::kBad, "", "", 1},
      {std::string(1, '\0') + long_name, RloginHandshake::Step::kBad, "", "",
       RloginHandshake::kLimit + 1},
  };
  for (const HandshakeCase& c : cases) {
    RloginHandshake h;
    RloginHandshake::Step step = RloginHandshake::Step::kMore;
    size_t used = 0;
    while (used < c.bytes.size() && step == RloginHandshake::Step::kMore)
      step = h.Take(c.bytes[used++]);
    EXPECT_EQ(step, c.step) << c.bytes;
    EXPECT_EQ(used, c.used) << c.bytes;
    if (step != RloginHandshake::Step::kDone) continue;
    EXPECT_EQ(h.Hello().Caller(), c.caller);
    EXPECT_EQ(h.Hello().terminal, c.terminal);
  }
}

using NodeHostRlogin = NodeHostCalls;

TEST_F(NodeHostRlogin, TheHandshakesNameCallsAndAHangUpIs99) {
  StartHost("1", {"--rlogin-port", "0", "--handshake-wait", "1"});
  int port = Port("rlogin");
  ASSERT_GT(port, 0) << HostOutput();
  // An opening that never ends holds no node and is let go.
  int silent = Raw(port);
  ASSERT_EQ(write(silent, "\0half", 5), 5);
  int fd = Raw(port);
  ASSERT_GE(fd, 0);
  // The opening comes in pieces; the caller types ahead of the answer.
  const std::string hello("\0Ann Rlogin\0guest\0", 18);
  ASSERT_EQ(write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
  usleep(100'000);
  ASSERT_EQ(write(fd, "ansi-bbs/38400\0", 15), 15);
  std::string seen = ReadUntil(fd, kFrontPrompt);
  ASSERT_NE(seen.find(kFrontPrompt), std::string::npos) << seen << Log();
  EXPECT_EQ(seen[0], '\0');  // the server's answer
  EXPECT_EQ(seen.find("What is your name?"), std::string::npos);
  EXPECT_NE(seen.find("- \xb7 "), std::string::npos);  // ANSI-BBS draws CP437 itself
  EXPECT_NE(seen.find("\033[3;42H\033[0;37m1"), std::string::npos);
  EXPECT_NE(Log().find("node 1: \"Ann Rlogin\" calls by rlogin from 127.0.0.1:"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("terminal \"ansi-bbs\", cp437"), std::string::npos) << Log();
  std::string silent_saw = ReadUntil(silent, std::string(1, '\0') + "never", 10);
  char c;
  EXPECT_EQ(recv(silent, &c, 1, MSG_DONTWAIT), 0) << silent_saw;

  close(fd);
  fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
  std::string line = CallLine("Ann Rlogin");
  EXPECT_NE(line.find("transport=rlogin peer=127.0.0.1:"), std::string::npos) << Log();
  EXPECT_NE(line.find(" exit=99 "), std::string::npos) << line;
  EXPECT_EQ(DropName(1), "Ann Rlogin");

  // A name and a terminal type from the handshake are cleaned as typed
  // names are: the name keeps no control character (in the drop file a
  // '?', in the log no quote or '#' either).
  int eve = Raw(port);
  const std::string evil("\0Eve\033[2J\"#\0x\0\033]0;x\a/9600\0", 25);
  ASSERT_EQ(write(eve, evil.data(), evil.size()), ssize_t(evil.size()));
  ASSERT_NE(ReadUntil(eve, kFrontPrompt).find(kFrontPrompt), std::string::npos) << Log();
  EXPECT_NE(Log().find("node 1: \"Eve?[2J__\" calls by rlogin from 127.0.0.1:"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("terminal \"_]0;x_\""), std::string::npos) << Log();
  EXPECT_EQ(DropName(1), "Eve?[2J\"#");
}

// A handshake's name in UTF-8 is cut to the drop file's room in CP437, by
// characters: cut by its bytes, a character could be split and the whole
// name taken for CP437.
TEST_F(NodeHostRlogin, AUtf8NameIsCutByCharactersNotBytes) {
  StartHost("1", {"--rlogin-port", "0"});
  int fd = Raw(Port("rlogin"));
  ASSERT_GE(fd, 0);
  std::string name = "a";
  for (int i = 0; i < 40; ++i) name += "\xc3\xb6";  // o with diaeresis
  std::string hello = std::string(1, '\0') + name + '\0' + "guest" + '\0' + "xterm/38400" + '\0';
  ASSERT_EQ(write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
  ASSERT_NE(ReadUntil(fd, kFrontPrompt).find(kFrontPrompt), std::string::npos) << Log();
  EXPECT_EQ(DropName(1), "a" + std::string(29, '\x94'));
}

TEST_F(NodeHostRlogin, ARealClientsLoginNameCalls) {
  if (system("command -v rlogin >/dev/null") != 0) GTEST_SKIP() << "rlogin is not installed";
  StartHost("1", {"--rlogin-port", "0"});
  // The client sends the local login name as its client user name.
  passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  std::string login = me->pw_name;
  Client("cy", "env TERM=xterm rlogin -p " + std::to_string(Port("rlogin")) +
                   " -l 'Server Side' 127.0.0.1");
  ASSERT_TRUE(ClientShows("cy", kFrontPrompt)) << ClientScreen("cy") << Log();
  std::vector<std::string> rows = Rows(ClientScreen("cy"));
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[0].rfind("- --- ---- ----------- - cyclone v1.o by Kestrel", 0), 0u) << rows[0];
  EXPECT_NE(rows[1].find("-- - \u2556"), std::string::npos) << rows[1];  // xterm: UTF-8
  usleep(3'500'000);
  Keys("cy", "x");
  std::string line = CallLine(login);
  EXPECT_NE(line.find("transport=rlogin"), std::string::npos) << Log();
  EXPECT_NE(line.find(" exit=0 "), std::string::npos) << line;
  EXPECT_TRUE(ClientShows("cy", "EXIT=")) << ClientScreen("cy");
}

}  // namespace
}  // namespace door_test
