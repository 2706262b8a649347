// How the kit ends a door: the run-time error report in its own words, the
// runtime's own report when the kit is told not to, and fatal start-up errors.
#include <gtest/gtest.h>

#include <string>

#include "kit/core/door_exit.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/core/kit_startup.h"
#include "pc/console/console.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/typed_file.h"
#include "support/local_ansi.h"

namespace kit {
namespace {

// One buffer for the whole program, reached by the interrupt handlers without a capture. It
// outlives each test, so SetUp empties it.
std::string& Output() {
  static std::string out;
  return out;
}

// Boots a local door whose every printed byte (int 29h) and console byte
// (int 10h teletype) is caught.
class DoorExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char* no_env[] = {nullptr};
    pc::Boot(0, nullptr, no_env);
    Output().clear();
    // This handler only records the byte and does not pass it on.
    pc::SetVector(0x29, pc::RegisterRomHandler([](pc::Registers& r) { Output() += char(r.AL()); }));
    // Fetched before the vector is replaced; read afterwards, it would name the new handler, which
    // would then call itself without end.
    pc::FarPtr video = pc::GetVector(0x10);
    // Only teletype output (AH = 0Eh) is recorded, but every video call still goes on to the old
    // handler, so the screen works as usual.
    pc::SetVector(0x10, pc::RegisterRomHandler([video](pc::Registers& r) {
                    if (r.AH() == 0x0E) Output() += char(r.AL());
                    pc::CallFar(video, r);
                  }));
    ResetDoorState();
    Door().LocalOutputMode = 1;
  }
  void TearDown() override { pc::Shutdown(); }

  // Runs a body as a door, after the kit's units and start-up, and returns the program's exit
  // code. The body is a plain function pointer, so the lambdas passed in cannot capture anything.
  static int RunDoorThat(void (*body)()) {
    static void (*door_body)();
    // Assigned on each call and not as an initialiser, which would run once and keep the first
    // body for good.
    door_body = body;
    return pc::RunProgram([] {
      StartKitUnits();
      DoorStartup();
      door_body();
    });
  }
};

// The heading line is as wide as the closing one: 7 + 21 for the bracketed title + 37 = 65.
const std::string kBox7(7, '\xC4'), kBox37(37, '\xC4'), kBox65(65, '\xC4');

// Once the kit has reported the error, the exit code is 0 and no longer 200.
TEST_F(DoorExitTest, RunTimeErrorIsReportedByTheKitAndEndsWithCodeZero) {
  int code = RunDoorThat([] { pc::RunError(200); });
  EXPECT_EQ(code, 0);
  const std::string& out = Output();
  std::string head =
      "\033[2J\033[H\r\n\r\n\r\n  * VARNOK has trapped a runtime error.\r\n\r\n"
      "  This is NOT a VARNOK error, VARNOK is just reporting the error so\r\n"
      "  you may inform the author of the error or take precautions not to\r\n"
      "  let an error in a door ruine your bbs.\r\n\r\n  " +
      kBox7 + "[ ERROR INFORMATION ]" + kBox37 + "\r\n  FATAL ERROR: Division by zero at ";
  ASSERT_NE(out.find(head), std::string::npos) << out;
  std::string tail = "\r\n  " + kBox65 + "\r\n\r\n\r\n";
  // Compared at the very end of the output, so anything printed after the report would fail.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The address as four and four upper-case hex digits; the runtime adds nothing.
  size_t at = out.find(" at ") + 4;
  EXPECT_EQ(out[at + 4], ':');
  // Positions 0 to 3 and 5 to 8 around the colon; the islower test turns away a to f, which
  // isxdigit accepts.
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
    EXPECT_TRUE(isxdigit(out[at + i]) && !islower(out[at + i]));
  EXPECT_EQ(out.find("Runtime error"), std::string::npos);
}

TEST_F(DoorExitTest, WithReportsOffTheRuntimesOwnMessageAndCodeStand) {
  int code = RunDoorThat([] {
    Door().ReportErrors = 0;
    pc::RunError(200);
  });
  EXPECT_EQ(code, 200);
  EXPECT_EQ(Output().find("VARNOK has trapped"), std::string::npos);
  EXPECT_NE(Output().find("Runtime error 200 at "), std::string::npos) << Output();
}

// Output() sees int 29h and teletype bytes only, so the message has to be looked for in video
// memory.
TEST_F(DoorExitTest, FatalErrorWritesTheLocalConsoleOnlyAndEndsWithItsCode) {
  int code = RunDoorThat([] { FatalError(99, "No carrier..."); });
  EXPECT_EQ(code, 99);
  // Only the console shows it: nothing went through the output path.
  EXPECT_EQ(Output().find("No carrier"), std::string::npos);
  std::string screen;
  // A text cell is two bytes, character then attribute, so a row takes 160: row 1, column 2 lies
  // at 164. The newline put after each row lets the searches below require that a message starts
  // at the left edge.
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col)
      screen += char(pc::Mem().Byte(pc::kColourVideoSeg, uint16_t(row * 160 + col * 2)));
    screen += '\n';
  }
  EXPECT_NE(screen.find("\nNo carrier... "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\nError code: 99 "), std::string::npos) << screen;
}

TEST_F(DoorExitTest, TheLocalScreenAndTheShareModeArePutBack) {
  uint8_t start_attr = pc::console::TextAttr();
  // The body returns normally, so this is the ordinary end of a door, not an error exit.
  int code = RunDoorThat([] {
    pc::FileMode() = 0x12;
    pc::console::TextMode(pc::console::kColourMode | pc::console::kFont8x8);
    pc::console::SetTextAttr(0x1E);
    SetCursorShape('B');
    HideCursor();
  });
  EXPECT_EQ(code, 0);
  // 2 is plain read/write with no sharing bits; the door had set deny all (0x10) on top of it.
  EXPECT_EQ(pc::FileMode(), 2);
  EXPECT_EQ(pc::console::ScreenRows(), 25);
  EXPECT_EQ(pc::console::TextAttr(), start_attr);
  // The block cursor the door chose is shown again (start line 0, end 7).
  EXPECT_EQ(pc::BdaWord(pc::bda::kCursorShape), 0x0007);
}

// Needs no booted machine, as both functions go by the number alone. The rows take in the ends of
// ranges, such as 99 against 100, and numbers that have a category but no text of their own, such
// as 18.
TEST(ErrorTexts, CategoriesAndTexts) {
  struct Case {
    uint8_t n;
    const char* category;
    const char* text;
  } cases[] = {
      {2, "DOS ERROR", "File not found"},
      {18, "DOS ERROR", "Unkown."},
      {99, "DOS ERROR", "Unkown."},
      {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
      {106, "I/O ERROR", "Bad numeric format"},
      {150, "CRITICAL ERROR", "Disk is write-protected"},
      {162, "CRITICAL ERROR", "Hardware failure"},
      {200, "FATAL ERROR", "Division by zero"},
      {207, "FATAL ERROR", "Bad floating point operation"},
      {249, "FATAL ERROR", "Unkown."},
      {0, "UNKNOWN ERROR", "Unkown."},
      {255, "UNKNOWN ERROR", "Unkown."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCategory(c.n), c.category) << int(c.n);
    EXPECT_EQ(ErrorText(c.n), c.text) << int(c.n);
  }
}

}  // namespace
}  // namespace kit
