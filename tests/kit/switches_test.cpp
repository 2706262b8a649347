/*
 * Checks how command line switches and a node's drop file together set the door's state, and what
 * the sysop reads when the command line is wrong. The fixture writes files for nodes 0 and 5,
 * Start boots the machine with a parameter list, and Parse runs the parser. The results are then
 * read from Door() or from video memory. A program end arrives as a pc::HaltRequest exception
 * carrying the exit code. Tests that loop over cases shut the machine down after each one, so
 * everything must be read before that.
 */
#include "kit/core/switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "pc/console/console.h"
#include "pc/console/video.h"
#include "pc/core/memory.h"
#include "pc/runtime/runtime.h"
#include "tests/kit/board_dir.h"

namespace kit {
namespace {

using test::BoardDir;

// The local screen's rows, trailing blanks cut, as the sysop reads them.
std::vector<std::string> ScreenRows(int count) {
  std::vector<std::string> rows;
  for (int row = 0; row < count; ++row) {
    std::string s;
    // A video cell is a character byte followed by its attribute, and index 0 takes the character.
    for (int col = 0; col < 80; ++col) s += char(pc::VideoCell(0, row, col)[0]);
    // On a blank row the search finds nothing and returns npos; adding 1 wraps it to 0, so the
    // whole row is erased and compares equal to an empty string.
    s.erase(s.find_last_not_of(' ') + 1);
    rows.push_back(s);
  }
  return rows;
}

// Runs ParseSwitches; the exit code when it ended the program.
std::optional<int> Parse() {
  // An empty result means the parser returned normally, which keeps that apart from a program end
  // with code 0, as the help screen gives.
  try {
    ParseSwitches();
  } catch (const pc::HaltRequest& h) {
    return h.code;
  }
  return std::nullopt;
}

std::vector<uint8_t> DropFile(bool ansi, bool local) {
  // Noise goes in first and the fields on top of it, so a value read from the wrong place is
  // unlikely to match what the tests expect. The reverse order would wipe the fields out.
  std::vector<uint8_t> drop = test::NoiseImage(kPceDoorSize, 21);
  pcedoor::AnsiCaller.Set(drop.data(), ansi);
  pcedoor::LocalUse.Set(drop.data(), local);
  pcedoor::MinutesLeftField.Set(drop.data(), 45);
  return drop;
}

class Switches : public ::testing::Test {
 protected:
  void SetUp() override {
    // Node 0 is a remote ANSI caller; node 5 a local one without ANSI.
    dir_.Put("PCEDOOR.DA0", DropFile(true, false));
    dir_.Put("EXPRESS.CF0", test::NoiseImage(kBoardConfigSize, 22));
    dir_.Put("PCEDOOR.DA5", DropFile(false, true));
    dir_.Put("EXPRESS.CF5", test::NoiseImage(kBoardConfigSize, 23));
  }
  void TearDown() override { pc::Shutdown(); }
  void Start(std::vector<std::string> params) {
    // The program's own name takes place 0, so the case's parameters count from 1. The list is a
    // copy, and the caller's stays as it was.
    params.insert(params.begin(), "DOOR");
    dir_.Boot(params);
  }
  BoardDir dir_{"switches"};
};

TEST_F(Switches, TableOfSwitches) {
  // The defaults are what node 0 gives without switches, so a case names just the fields that
  // differ. For node 5, ANSI off and local mode on come from its drop file, even with no -A or -L.
  struct Expect {
    uint8_t ansi = 1, local = 0, time_limit = 1, carrier = 1, quiet = 0, node = 0, internal = 0;
    bool direct = true;
  };
  struct Case {
    std::vector<std::string> params;
    Expect e;
  } cases[] = {
      {{}, {}},
      {{"-A"}, {.ansi = 0}},
      {{"/a"}, {.ansi = 0}},
      {{"-L"}, {.local = 1}},
      {{"-T"}, {.time_limit = 0}},
      {{"-c"}, {.carrier = 0}},
      {{"-Q"}, {.quiet = 1}},
      {{"-I"}, {.internal = 1}},
      {{"/D"}, {.direct = false}},
      {{"-X", "-Zebra"}, {}},                         // unknown letters are ignored
      {{"-N5"}, {.ansi = 0, .local = 1, .node = 5}},  // node 5's own drop file
      {{"-n5", "-a", "/L"}, {.ansi = 0, .local = 1, .node = 5}},
      {{"-NX"}, {.node = 0}},
      {{"-Quiet", "-Time"}, {.time_limit = 0, .quiet = 1}},  // only the letter counts
  };
  for (const Case& c : cases) {
    Start(c.params);
    std::string label;
    for (const std::string& p : c.params) label += p + " ";
    EXPECT_EQ(Parse(), std::nullopt) << label;
    DoorState& d = Door();
    EXPECT_EQ(d.DropFileRead, 1) << label;
    EXPECT_EQ(d.BoardConfigRead, 1) << label;
    EXPECT_EQ(d.AnsiOn, c.e.ansi) << label;
    EXPECT_EQ(d.LocalMode, c.e.local) << label;
    EXPECT_EQ(d.TimeLimitOn, c.e.time_limit) << label;
    EXPECT_EQ(d.CarrierWatch, c.e.carrier) << label;
    EXPECT_EQ(d.QuietMode, c.e.quiet) << label;
    EXPECT_EQ(d.NodeNumber, c.e.node) << label;
    EXPECT_EQ(d.InternalAnsi, c.e.internal) << label;
    // Direct video is a setting of the console and not of the door's state, so it is asked for
    // there.
    EXPECT_EQ(pc::console::DirectVideo(), c.e.direct) << label;
    EXPECT_EQ(d.MinutesAllowed, 45) << label;
    pc::Shutdown();
  }
}

// The node number picks the drop file's name and must be known before the file is opened, while
// the other switches have to be applied after it or the file would overwrite them.
TEST_F(Switches, SecondPassOverridesTheDropFileButFirstPassComesBeforeIt) {
  // -T comes before the drop file in the command line, yet wins: it is
  // looked at only after the drop file turned the time limit on.
  Start({"-T", "-N5"});
  EXPECT_EQ(Parse(), std::nullopt);
  EXPECT_EQ(Door().TimeLimitOn, 0);
  EXPECT_EQ(Door().NodeNumber, 5);
}

TEST_F(Switches, ParametersBeforeFirstSwitchBelongToTheDoor) {
  Start({"SOMEFILE", "-A"});
  // Parameters count from 1, so SOMEFILE is number 1 and -A is number 2. If parsing began at 1,
  // the file name would end the program with code 1, as the bare A does in the next test.
  Door().FirstSwitch = 2;
  EXPECT_EQ(Parse(), std::nullopt);
  EXPECT_EQ(Door().AnsiOn, 0);
}

// Parameters are judged from left to right and the first one that ends the program decides the
// code: -? before A gives 0, A before -? gives 1.
TEST_F(Switches, ErrorsEndTheProgramBeforeTheBoardFiles) {
  struct Case {
    std::vector<std::string> params;
    int code;
  } cases[] = {
      {{"A"}, 1},  {{"-"}, 1},        {{"-A", "x"}, 1}, {{"-N12"}, 2},    {{"-N:7"}, 2},
      {{"-N"}, 2}, {{"-?", "-Z"}, 0}, {{"-?", "A"}, 0}, {{"A", "-?"}, 1}, {{"-N5", "/?"}, 0},
  };
  for (const Case& c : cases) {
    Start(c.params);
    EXPECT_EQ(Parse(), c.code) << c.params[0];
    EXPECT_EQ(Door().DropFileRead, 0) << c.params[0];
    pc::Shutdown();
  }
}

TEST_F(Switches, HelpScreen) {
  Start({"-?"});
  EXPECT_EQ(Parse(), 0);
  std::string closing = " " + std::string(25, '\xC4');
  std::vector<std::string> rows = ScreenRows(15);
  // Row 13 is compared with itself here, which lets the whole screen be checked in one go; its
  // real content is checked in pieces below.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "",
                      " Valid command line switches for all doors written with VARNOK Version 2.67",
                      "",
                      " -A  Force no ANSI color switch",
                      " -C  Force no carrier checking switch",
                      " -D  Force no direct screen writes switch",
                      " -L  Force local mode switch",
                      " -I  Force internal ansi emulation switch",
                      " -N  Node number switch",
                      " -T  Time limit override switch",
                      " -Q  Local quiet mode switch",
                      " -?  This help screen switch",
                      "",
                      rows[13],
                      "",
                  }));
  // The closing line: a blank, 25 box characters, a bracketed note, 24 more.
  const std::string& last = rows[13];
  // One blank, 25 box characters, 29 for the bracketed note at offsets 26 to 54, and 24 more make
  // 79. A different length stops the test before those offsets are used.
  ASSERT_EQ(last.size(), 79u);
  EXPECT_EQ(last.substr(0, 26), closing);
  EXPECT_EQ(last[26], '[');
  EXPECT_EQ(last[54], ']');
  EXPECT_NE(last.find("VARNOK"), std::string::npos);
  EXPECT_EQ(last.substr(55), std::string(24, '\xC4'));
}

TEST_F(Switches, ErrorTexts) {
  struct Case {
    std::string param;
    int code;
    const char* line;
  } cases[] = {
      {"A", 1, "ERROR #1 Unknown or incorrect argument on command line."},
      {"-N12", 2, "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"},
  };
  for (const Case& c : cases) {
    Start({c.param});
    EXPECT_EQ(Parse(), c.code);
    // Seven rows are read although the text ends in the fifth, so that anything printed after the
    // hint would be noticed.
    EXPECT_EQ(ScreenRows(7), (std::vector<std::string>{
                                 "", "VARNOK 2.67: Abnormal termination.", c.line, "",
                                 "Use /? or -? for help with command line switches...", "", ""}))
        << c.param;
    pc::Shutdown();
  }
}

// Calls SwitchError directly. A message takes the place behind the error number and moves the
// code's standard text to the next line; without one the standard text stands there itself.
TEST_F(Switches, SwitchErrorWithAMessageAndOtherCodes) {
  struct Case {
    const char* message;
    uint8_t code;
    std::vector<std::string> rows;
  } cases[] = {
      {"",
       3,
       {"", "VARNOK 2.67: Abnormal termination.",
        "ERROR #3 Invalid or missing value in -N:x. \"x\" should be 1..9", ""}},
      {"No such game.",
       3,
       {"", "VARNOK 2.67: Abnormal termination.", "ERROR #3 No such game.",
        "Invalid or missing value in -N:x. \"x\" should be 1..9", ""}},
      // No text of its own: the empty line that follows ends the "ERROR #7 " line.
      {"", 7, {"", "VARNOK 2.67: Abnormal termination.", "ERROR #7"}},
  };
  for (const Case& c : cases) {
    Start({});
    try {
      SwitchError(c.message, c.code);
      // Reached only if the call comes back, since the exception jumps straight to the handler.
      FAIL() << "SwitchError returned";
    } catch (const pc::HaltRequest& h) {
      EXPECT_EQ(h.code, c.code);
    }
    std::vector<std::string> want = c.rows;
    // The hint closes the output in all these cases, so it is added here instead of being repeated
    // in the table.
    want.push_back("Use /? or -? for help with command line switches...");
    EXPECT_EQ(ScreenRows(int(want.size())), want) << c.message;
    pc::Shutdown();
  }
}

}  // namespace
}  // namespace kit
