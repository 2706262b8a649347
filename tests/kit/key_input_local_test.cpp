// Keys from the local keyboard: extended keys folded into one byte, no ANSI
// translation, type-ahead discarded, hot keys offered first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/door_state.h"
#include "kit/runtime/key_input.h"
#include "pc/console/keyboard.h"
#include "pc/console/terminal.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace kit {
namespace {

// Keys go straight into the BIOS buffer and are read back through GetKey or WaitKey in local mode,
// with no port or modem opened. Because they are queued before the read, these tests need no timed
// events. The last test leaves keys aside and replaces two interrupt handlers to see who is
// offered the idle time.
char* kNoEnv[] = {nullptr};

class LocalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(0, nullptr, kNoEnv);
    pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 12, 0, 0, 0});
    // The reset comes before the three fields below, which adapt the fresh state to a local
    // session with no carrier or time limit to watch.
    ResetDoorState();
    Door().LocalMode = 1;
    Door().CarrierWatch = 0;
    Door().TimeLimitOn = 0;
    SetSysopKeyHandler(nullptr);
  }
  void TearDown() override {
    // The handler is set globally, so one installed by a test is removed here before the next.
    SetSysopKeyHandler(nullptr);
    pc::SetYieldHook(nullptr);
    pc::MachineClock().SetHostTime();
    pc::Shutdown();
  }
  static void Type(uint8_t ascii, uint8_t scan) {
    // The scan code is the high byte and the character the low one: 'a' with scan 0x1E is stored
    // as 0x1E61.
    ASSERT_TRUE(pc::KeyboardBufferPut(uint16_t(scan << 8 | ascii)));
  }
};

struct LocalKeyCase {
  const char* name;
  uint8_t ascii, scan;
  uint8_t expected;
};

TEST_F(LocalKeyTest, ExtendedKeysFoldIntoOneByte) {
  // A nonzero character comes back as it is, whatever its scan code. With character 0 the scan
  // code is folded: Alt-C gives 0x2E + 0x80 = 0xAE, Ctrl-PgUp 0x84 + 6 = 0x8A, and Keypad 5 stays
  // 0x4C.
  const LocalKeyCase cases[] = {
      {"Alt-C", 0, 0x2E, 0xAE},     {"F1", 0, 0x3B, 0xBB},        {"F10", 0, 0x44, 0xC4},
      {"Alt-1", 0, 0x78, 0xF8},     {"Ctrl-PgUp", 0, 0x84, 0x8A}, {"Ctrl-Right", 0, 0x74, 0xF4},
      {"Shift-Tab", 0, 0x0F, 0x8F}, {"Up", 0, 0x48, 0xC8},        {"Del", 0, 0x53, 0xD3},
      {"F11", 0, 0x85, 0x8B},       {"F12", 0, 0x86, 0x8C},       {"a", 'a', 0x1E, 'a'},
      {"Enter", 0x0D, 0x1C, 0x0D},  {"ESC", 0x1B, 0x01, 0x1B},    {"Keypad 5", 0, 0x4C, 0x4C},
      {"Ctrl-Home", 0, 0x77, 0xF7}, {"Alt-F10", 0, 0x71, 0xF1},   {"Alt-Enter", 0, 0x1C, 0x1C},
  };
  for (const auto& c : cases) {
    Type(c.ascii, c.scan);
    EXPECT_EQ(GetKey(), c.expected) << c.name;
    EXPECT_EQ(Door().KeyFromCaller, 0) << c.name;
  }
}

// The fold depends on the scan code alone, so no machine is booted. Ranges below 0x80 gain 0x80,
// 0x80 to 0x8C gain 6, and codes outside them stay as they are.
TEST(FoldScanCode, EdgesOfTheRanges) {
  // (scan, code): the first and last scan of every folded range and the
  // scan codes just outside them.
  const uint8_t cases[][2] = {
      {0x0E, 0x0E}, {0x0F, 0x8F}, {0x19, 0x99}, {0x1A, 0x1A}, {0x1D, 0x1D}, {0x1E, 0x9E},
      {0x26, 0xA6}, {0x27, 0x27}, {0x2B, 0x2B}, {0x2C, 0xAC}, {0x32, 0xB2}, {0x33, 0x33},
      {0x3A, 0x3A}, {0x3B, 0xBB}, {0x44, 0xC4}, {0x45, 0x45}, {0x46, 0x46}, {0x47, 0xC7},
      {0x49, 0xC9}, {0x4A, 0x4A}, {0x4B, 0xCB}, {0x4C, 0x4C}, {0x4D, 0xCD}, {0x4E, 0x4E},
      {0x4F, 0xCF}, {0x7F, 0xFF}, {0x80, 0x86}, {0x8C, 0x92}, {0x8D, 0x8D}, {0xFF, 0xFF},
      {0x00, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldScanCode(c[0]), c[1]) << std::hex << int(c[0]);
}

TEST_F(LocalKeyTest, AKeyDiscardsTheTypeAhead) {
  Type('x', 0x2D);
  Type('y', 0x15);
  Type('z', 0x2C);
  EXPECT_EQ(GetKey(), 'x');
  // Reading 'x' also threw away 'y' and 'z', which is why the table test above queues a single key
  // before each read.
  EXPECT_EQ(pc::KeyboardBufferCount(), 0);
}

TEST_F(LocalKeyTest, ALocalEscIsNeverTheStartOfACursorSequence) {
  // ESC [ A typed ahead on the local keyboard: the ESC comes back at once and
  // the rest is type-ahead, discarded; a caller's sequence would be Up.
  Type(0x1B, 0x01);
  Type('[', 0x1A);
  Type('A', 0x1E);
  EXPECT_EQ(GetKey(), key::kEsc);
  EXPECT_EQ(pc::KeyboardBufferCount(), 0);
}

std::vector<uint8_t> g_offered;

// True takes the key, so the wait goes on to the next one; false lets it through to the reader.
// The key arrives already folded, as 0xBB for F1 and not as scan code 0x3B.
bool ConsumeF1(uint8_t& key) {
  g_offered.push_back(key);
  return key == key::kF1;
}

TEST_F(LocalKeyTest, HotKeysAreOfferedFirstAndConsumed) {
  g_offered.clear();
  SetSysopKeyHandler(ConsumeF1);
  Type(0, 0x3B);    // F1: consumed
  // A consumed key does not discard the type-ahead: 'q' is queued behind F1 and must still be
  // there to be returned.
  Type('q', 0x10);  // returned
  EXPECT_EQ(WaitKey(), 'q');
  EXPECT_EQ(g_offered, (std::vector<uint8_t>{key::kF1, 'q'}));

  // With this set the installed handler is passed over, and F1 reaches the reader like an ordinary
  // key.
  Door().SysopKeysOff = 1;
  g_offered.clear();
  Type(0, 0x3B);
  EXPECT_EQ(WaitKey(), key::kF1);
  EXPECT_TRUE(g_offered.empty());
}

int g_dpmi_calls = 0, g_switcher_calls = 0;

TEST_F(LocalKeyTest, TheSliceGoesToTheDpmiHostOrElseTheTaskSwitcher) {
  struct Case {
    const char* name;
    bool host_takes_it;
    int switcher_calls;
  };
  const Case cases[] = {{"DPMI host answers", true, 0}, {"no DPMI host", false, 1}};
  for (const auto& c : cases) {
    g_dpmi_calls = g_switcher_calls = 0;
    // Static, so the handler below can read it without a capture.
    static bool takes;
    takes = c.host_takes_it;
    // Interrupt 2Fh with AX=1680h offers the time slice, and AL=0 in the answer means it was
    // accepted. If AL is left alone, the offer must go on to interrupt 15h with AX=1000h.
    pc::SetVector(0x2F, pc::RegisterRomHandler([](pc::Registers& r) {
                    if (r.AX == 0x1680) {
                      ++g_dpmi_calls;
                      if (takes) r.SetAL(0);
                    }
                  }));
    pc::SetVector(0x15, pc::RegisterRomHandler([](pc::Registers& r) {
                    if (r.AX == 0x1000) ++g_switcher_calls;
                  }));
    ReleaseTimeSlice();
    EXPECT_EQ(g_dpmi_calls, 1) << c.name;
    EXPECT_EQ(g_switcher_calls, c.switcher_calls) << c.name;
  }
}

// The sysop's keys as the terminal gives them: a pipe the test types into,
// read by the machine's keyboard on the host's own clock.
class TerminalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    null_ = open("/dev/null", O_WRONLY);
    pc::SetTerminalFds(keys_[0], null_);
    static char console[] = "DOORPC_CONSOLE=none";
    static char* env[] = {console, nullptr};
    pc::Boot(0, nullptr, env);
    ResetDoorState();
    Door().LocalMode = 1;
    Door().CarrierWatch = 0;
    Door().TimeLimitOn = 0;
    Door().InactivityWarning = 19;  // a key that never comes fails the test soon
    Door().InactivityTimeout = 20;
    SetSysopKeyHandler(nullptr);
  }
  void TearDown() override {
    pc::Shutdown();
    pc::SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
    close(keys_[0]);
    close(keys_[1]);
    close(null_);
  }
  // One write: the machine takes it in one read, as a paste comes.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  int keys_[2] = {-1, -1};
  int null_ = -1;
};

// Keys that reach the machine in one read come one keystroke at a time: each
// GetKey gets the next, none is emptied away as type-ahead. The burst comes
// before the door looks, or while it has long been waiting.
TEST_F(TerminalKeyTest, ABurstArrivesWhole) {
  for (int waited_ms : {0, 300}) {
    SCOPED_TRACE(waited_ms);
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(waited_ms));
      Type("hello world\r");
    });
    std::string got;
    while (got.size() < 12) got.push_back(char(GetKey()));
    typist.join();
    EXPECT_EQ(got, "hello world\r");
  }
}

// Keys typed while the door is busy (it does not look at the keyboard) still
// gather in the ring at a keystroke's pace, and the key the door then takes
// empties the rest, as a PC's type-ahead is emptied.
TEST_F(TerminalKeyTest, TypeAheadWhileBusyIsStillEmptied) {
  Type("abc");
  for (int i = 0; i < 500 && pc::KeyboardBufferCount() < 3; ++i) pc::Pump(20'000'000);
  ASSERT_EQ(pc::KeyboardBufferCount(), 3);
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(pc::KeyboardBufferCount(), 0);
  for (int i = 0; i < 10; ++i) pc::Pump(20'000'000);
  EXPECT_FALSE(KeyWaiting()) << "nothing of the type-ahead comes later";
  Type("d");
  EXPECT_EQ(GetKey(), 'd');
}

}  // namespace
}  // namespace kit
