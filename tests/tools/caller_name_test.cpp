// Caller texts from outside made fit for the board's files.
#include "tools/lib/caller_name.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

TEST(CallerText, Cp437WhereItHasTheLetterAndAVisibleMarkElsewhere) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ASCII stays", "Ann Smith", "Ann Smith"},
      {"UTF-8 letters CP437 has", "J\xC3\xBCrgen \xC3\x89mile \xC3\x91o\xC3\xB1o",
       "J\x81rgen \x90mile \xA5o\xA4o"},
      {"UTF-8 letters CP437 lacks", "\xC3\x98ystein \xE6\x97\xA5\xF0\x9F\x98\x80", "?ystein ??"},
      {"CP437 bytes of a DOS board stay", "K\x94nig \x9A\xE1", "K\x94nig \x9A\xE1"},
      {"control characters never pass",
       "a\x07"
       "b\x1b[2J\x7f"
       "c\r\n",
       "a?b?[2J?c??"},
      {"UTF-8's controls: C1, and a glyph CP437 keeps in its control range",
       "x\xC2\x85y\xE2\x98\xBAz", "x?y?z"},
      {"an overlong form is no UTF-8: the bytes are CP437", "\xC0\xAF", "\xC0\xAF"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallerTextCp437(c.in), c.out) << c.what;
}

TEST(CallerText, TheHostShowsTheCp437TextInUtf8) {
  EXPECT_EQ(CallerTextUtf8("J\x81rgen K\x94nig ?"), "J\xC3\xBCrgen K\xC3\xB6nig ?");
  // The round trip gives back the same bytes only because CP437 has this letter; one replaced by a
  // question mark would stay so.
  EXPECT_EQ(CallerTextUtf8(CallerTextCp437("\xC3\x89mile")), "\xC3\x89mile");
}

}  // namespace
}  // namespace tools
