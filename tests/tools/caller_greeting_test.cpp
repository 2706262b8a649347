// The node host's greeting: the caller's terminal type over telnet, then
// the name, played byte by byte with a hand-kept clock.
#include "tools/nodehost/caller_greeting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodehost {
namespace {

// Plays callers against CallerGreeting with no socket and no real clock. Start opens the exchange,
// Receive takes the caller's bytes with a time in milliseconds, and Tick moves the clock alone;
// the strings they return are what the host would send. One test covers how a carriage return ends
// the name, the other runs a table of callers and compares the name, the terminal type and the
// bytes sent.
const std::string kDoTtype = "\xff\xfd\x18";
// In telnet 0xff opens a command, 0xfd, 0xfb and 0xfc are DO, WILL and WONT, and 0x18 is the
// terminal-type option.
const std::string kWillTtype = "\xff\xfb\x18";
const std::string kWontTtype = "\xff\xfc\x18";
// A subnegotiation: 0xfa opens it, 1 after the option means SEND, and 0xff 0xf0 closes it. The
// caller's answer has 0 (IS) in place of the 1.
const std::string kTtypeSend = "\xff\xfa\x18\x01\xff\xf0";
const std::string kPrompt = "\r\nWhat is your name? ";

std::string TtypeIs(const std::string& name) {
  // The zero byte is added as a string of its own, because a literal turned into std::string ends
  // at its first zero.
  return "\xff\xfa\x18" + std::string(1, '\0') + name + "\xff\xf0";
}

struct Step {
  int64_t at_ms;
  std::string from_caller;  // empty: only the clock moves
};

struct Case {
  const char* what;
  bool ask_name;
  std::vector<Step> steps;
  bool done, timed_out;
  // Compared only when done is set; a caller who timed out has no name to check.
  const char* name;
  const char* terminal;
  bool prompted;
};

TEST(CallerGreeting, TheLineEndsLfInAReadOfItsOwnStaysWithTheGreeting) {
  // Whatever comes after the greeting is done goes to the door as keys.
  CallerGreeting g(true, "New Caller", 500, 60'000);
  g.Start(0);
  auto feed = [&](const std::string& bytes, int64_t at) {
    g.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at);
    g.Tick(at);
  };
  feed(kWontTtype, 10);
  feed("Ed\r", 20);
  // The name is complete, but the line feed may come in a later read. If the greeting ended here,
  // that byte would reach the door as a key.
  EXPECT_FALSE(g.Done());
  feed("\n", 40);
  EXPECT_TRUE(g.Done());
  EXPECT_EQ(g.Name(), "Ed");

  CallerGreeting alone(true, "New Caller", 500, 60'000);
  alone.Start(0);
  alone.Receive(reinterpret_cast<const uint8_t*>(kWontTtype.data()), kWontTtype.size(), 10);
  // The length 4 leaves out the literal's closing zero, so the caller sends a carriage return with
  // nothing after it.
  alone.Receive(reinterpret_cast<const uint8_t*>("Fay\r"), 4, 20);
  alone.Tick(20);
  EXPECT_FALSE(alone.Done());
  alone.Tick(2000);  // a client that sends a lone CR is not waited for long
  EXPECT_TRUE(alone.Done());
  EXPECT_EQ(alone.Name(), "Fay");
}

TEST(CallerGreeting, TerminalTypeThenName) {
  const Case cases[] = {
      {"terminal type, then the name",
       true,
       {{10, kWillTtype}, {20, TtypeIs("XTERM")}, {30, "Ann Other\r\n"}},
       true,
       false,
       "Ann Other",
       "XTERM",
       true},
      {"a client that will not tell",
       true,
       {{10, kWontTtype}, {20, "Bob\r\0"}},
       true,
       false,
       "Bob",
       "",
       true},
      {"a raw client: the wait runs out, then the prompt",
       true,
       {{1000, ""}, {1100, "Cy\n"}},
       true,
       false,
       "Cy",
       "",
       true},
      {"keys before the prompt belong to no question",
       true,
       {{10, "zz"}, {1000, ""}, {1100, "Di\r"}},
       true,
       false,
       "Di",
       "",
       true},
      {"backspace takes one back, controls are dropped",
       true,
       {{10, kWontTtype}, {20, "Anx\b\x7fn\x01\x1b\r"}},
       true,
       false,
       "An",
       "",
       true},
      {"letters beyond ASCII from a UTF-8 terminal are kept, in CP437",
       true,
       {{10, kWontTtype}, {20, "J\xC3\xBCrgen \xC3\x85s \xE6\x97\xA5\r"}},
       true,
       false,
       "J\x81rgen \x8Fs ?",
       "",
       true},
      {"backspace takes back a UTF-8 letter whole",
       true,
       {{10, kWontTtype}, {20, "Zo\xC3\xAB\xC3\xAB\b\r"}},
       true,
       false,
       "Zo\x89",
       "",
       true},
      {"backspace takes back a CP437 terminal's letter as its one byte",
       true,
       {{10, kWontTtype}, {20, "Zo\x89\x89\b\r"}},
       true,
       false,
       "Zo\x89",
       "",
       true},
      {"a name longer than the drop file's field is cut",
       true,
       {{10, kWontTtype}, {20, std::string(40, 'N') + "\r"}},
       true,
       false,
       "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
       "",
       true},
      {"an empty name is the default",
       true,
       {{10, kWontTtype}, {20, "   \r"}},
       true,
       false,
       "New Caller",
       "",
       true},
      {"no name in time", true, {{10, kWontTtype}, {200'000, ""}}, false, true, "", "", true},
      {"typing without end is not waited for",
       true,
       {{10, kWontTtype}, {20, std::string(300, 'x')}},
       false,
       true,
       "",
       "",
       true},
      {"the name given: no question",
       false,
       {{10, kWillTtype}, {20, TtypeIs("ANSI-BBS")}},
       true,
       false,
       "New Caller",
       "ANSI-BBS",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The terminal type is waited for until 500 ms and the name until 60,000 ms. So a step at 1000
    // brings a silent caller to the prompt, and one at 200,000 runs out of time.
    CallerGreeting g(c.ask_name, "New Caller", 500, 60'000);
    std::string sent = g.Start(0);
    // Start asks for the terminal type alone; the question for the name has to wait for an answer
    // or the end of that wait.
    EXPECT_EQ(sent, kDoTtype);
    for (const Step& s : c.steps) {
      if (!s.from_caller.empty())
        sent += g.Receive(reinterpret_cast<const uint8_t*>(s.from_caller.data()),
                          s.from_caller.size(), s.at_ms);
      // Replies from both calls are gathered, as the prompt may come from received bytes or from
      // the clock.
      sent += g.Tick(s.at_ms);
    }
    sent += g.Tick(c.steps.back().at_ms + 1000);  // a lone CR's wait for its LF runs out
    EXPECT_EQ(g.Done(), c.done);
    EXPECT_EQ(g.TimedOut(), c.timed_out);
    if (c.done) {
      EXPECT_EQ(g.Name(), c.name);
    }
    EXPECT_EQ(g.TerminalType(), c.terminal);
    // The prompt is looked for in everything sent, and only the case with a given name expects
    // none.
    EXPECT_EQ(sent.find(kPrompt) != std::string::npos, c.prompted) << sent;
    // The terminal type is asked for only when the caller will give it.
    EXPECT_EQ(sent.find(kTtypeSend) != std::string::npos, c.steps[0].from_caller == kWillTtype);
  }
}

}  // namespace
}  // namespace nodehost
