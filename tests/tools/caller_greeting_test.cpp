// The node host's greeting: the caller's terminal type over telnet, then
// the name, played byte by byte with a hand-kept clock.
#include "tools/lib/caller_greeting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tools {
namespace {

const std::string kDoTtype = "\xff\xfd\x18";
const std::string kWillTtype = "\xff\xfb\x18";
const std::string kWontTtype = "\xff\xfc\x18";
const std::string kTtypeSend = "\xff\xfa\x18\x01\xff\xf0";
const std::string kPrompt = "\r\nWhat is your name? ";

std::string TtypeIs(const std::string& name) {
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
  const char* name;
  const char* terminal;
  bool prompted;
};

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
    CallerGreeting g(c.ask_name, "New Caller", 500, 60'000);
    std::string sent = g.Start(0);
    EXPECT_EQ(sent, kDoTtype);
    for (const Step& s : c.steps) {
      if (!s.from_caller.empty())
        sent += g.Receive(reinterpret_cast<const uint8_t*>(s.from_caller.data()),
                          s.from_caller.size(), s.at_ms);
      sent += g.Tick(s.at_ms);
    }
    EXPECT_EQ(g.Done(), c.done);
    EXPECT_EQ(g.TimedOut(), c.timed_out);
    if (c.done) {
      EXPECT_EQ(g.Name(), c.name);
    }
    EXPECT_EQ(g.TerminalType(), c.terminal);
    EXPECT_EQ(sent.find(kPrompt) != std::string::npos, c.prompted) << sent;
    // The terminal type is asked for only when the caller will give it.
    EXPECT_EQ(sent.find(kTtypeSend) != std::string::npos, c.steps[0].from_caller == kWillTtype);
  }
}

}  // namespace
}  // namespace tools
