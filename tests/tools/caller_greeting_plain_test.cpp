// The greeting on a stream that is not telnet (SSH, rlogin, the browser):
// no option is asked, the terminal type is the handshake's, and telnet's
// bytes mean nothing.
#include <gtest/gtest.h>

#include <string>

#include "tools/nodehost/caller_greeting.h"

namespace nodehost {
namespace {

void Feed(CallerGreeting& g, const std::string& bytes, int64_t at) {
  g.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at);
}

TEST(CallerGreetingPlain, AsksTheNameAndNothingElse) {
  CallerGreeting g(true, "New Caller", 1500, 60'000, false, "xterm-256color");
  EXPECT_EQ(g.Start(0), "\r\nWhat is your name? ");
  // An IAC sequence is no telnet here: IAC and WILL are CP437 characters
  // (a no-break space and a root sign) typed into the name; the control
  // byte after them is dropped.
  Feed(g,
       "\xff\xfb\x18"
       "Ann\x7f"
       "n Plain",
       10);
  EXPECT_FALSE(g.Done());
  Feed(g, "\n", 20);
  EXPECT_TRUE(g.Done());
  EXPECT_EQ(g.Name(),
            "\xff\xfb"
            "Ann Plain");
  EXPECT_EQ(g.TerminalType(), "xterm-256color");
}

TEST(CallerGreetingPlain, AGivenNameNeedsNoQuestion) {
  CallerGreeting g(false, "Bob Ssh", 1500, 60'000, false, "vt100");
  EXPECT_EQ(g.Start(0), "");
  EXPECT_TRUE(g.Done());
  EXPECT_EQ(g.Name(), "Bob Ssh");
  EXPECT_EQ(g.TerminalType(), "vt100");
}

TEST(CallerGreetingPlain, NoNameInTimeIsNoCall) {
  CallerGreeting g(true, "New Caller", 1500, 60'000, false, "");
  g.Start(0);
  EXPECT_EQ(g.Deadline(), 60'000);  // no terminal-type wait first
  g.Tick(60'000);
  EXPECT_TRUE(g.TimedOut());
}

}  // namespace
}  // namespace nodehost
