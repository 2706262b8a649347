// Text files shown to the caller: which of the three names is shown, the
// bytes as they leave the kit, the More prompt, a file another node holds,
// and a remote caller's answer and hang-up.
//
// Locally, the echo goes through DOS fast console output (int 29h), caught
// here, so every byte the kit prints is seen in order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/com_port.h"
#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/file_display.h"
#include "kit/runtime/key_input.h"
#include "pc/console/keyboard.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/typed_file.h"
#include "tests/kit/board_dir.h"
#include "tests/kit/dos_calls.h"
#include "tests/kit/host_opens.h"
#include "tests/kit/key_input_fixture.h"
#include "tests/pc/helpers/other_process.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using test::BoardDir;

const std::string kPrompt = "\033[sMore [Y/n] >";
const std::string kGoOn = "\033[u";
const std::string CRLF = "\r\n";

constexpr uint16_t kKeyY = 0x1579, kKeyUpperY = 0x1559, kKeyN = 0x316E, kKeyUpperN = 0x314E,
                   kKeyEnter = 0x1C0D, kKeySpace = 0x3920, kKeyX = 0x2D78;

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Show(const std::string& name, bool with_more) {
  DisplayFile(Text(std::string_view(name)), with_more);
}

// "Line 1" CR LF ... "Line n" CR LF.
std::string NumberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "Line " + std::to_string(i) + CRLF;
  return s;
}

// A local call with the board directory as D:. The sysop's keys are typed
// one at each wait for a key, as a person types them at prompts.
class LocalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Boot();
    KeyInputStartup();
    SetSysopKeyHandler(nullptr);
    DoorState& d = Door();
    d.LocalMode = 1;
    d.CarrierWatch = 0;
    d.TimeLimitOn = 0;
    d.LocalOutputMode = 1;
    Shown().clear();
    pc::SetVector(0x29, pc::RegisterRomHandler([](pc::Registers& r) { Shown() += char(r.AL()); }));
    current_ = this;
    pc::SetYieldHook(&LocalDisplay::Hook);
  }
  void TearDown() override {
    pc::SetYieldHook(nullptr);
    current_ = nullptr;
    pc::MachineClock().SetHostTime();
    pc::Shutdown();
  }

  static std::string& Shown() {
    static std::string shown;
    return shown;
  }
  static std::string Name(const std::string& file) { return BoardDir::DosName(file); }
  void Put(const std::string& file, const std::string& bytes) { dir_.Put(file, Bytes(bytes)); }

  // No other open of the file is left: an open that denies everyone else works.
  bool NobodyHolds(const std::string& file) {
    test::DosOpen exclusive(Name(file), 0x12);
    return exclusive.Ok();
  }

  BoardDir dir_{"display"};
  std::vector<uint16_t> keys_;  // typed one by one, front first
  int keys_taken_ = 0;

 private:
  static void Hook() {
    LocalDisplay* self = current_;
    if (!self) return;
    // A wait for a key nobody types shows as a failure, not as a hung test.
    if (++self->yields_ > 200000) throw std::runtime_error("the display waits for a key");
    pc::MachineClock().Advance(keytest::kMs);
    if (!self->keys_.empty() && pc::KeyboardBufferCount() == 0) {
      pc::KeyboardBufferPut(self->keys_.front());
      self->keys_.erase(self->keys_.begin());
      ++self->keys_taken_;
    }
  }
  static inline LocalDisplay* current_ = nullptr;
  int64_t yields_ = 0;
};

struct ChoiceCase {
  std::vector<std::string> files;  // each holds its own name and a line end
  bool ansi;
  const char* asked;
  const char* shown;  // "" when nothing is shown
};

TEST_F(LocalDisplay, ChoosesTheNameAsGivenThenAnsiThenAscii) {
  const ChoiceCase cases[] = {
      {{"SCREEN", "SCREEN.ANS", "SCREEN.ASC"}, true, "SCREEN", "SCREEN"},
      {{"SCREEN", "SCREEN.ANS", "SCREEN.ASC"}, false, "SCREEN", "SCREEN"},
      {{"SCREEN.ANS", "SCREEN.ASC"}, true, "SCREEN", "SCREEN.ANS"},
      {{"SCREEN.ANS", "SCREEN.ASC"}, false, "SCREEN", "SCREEN.ASC"},
      {{"SCREEN.ANS"}, false, "SCREEN", ""},  // no ANSI: never the .ANS screen
      {{"SCREEN.ASC"}, true, "SCREEN", "SCREEN.ASC"},
      {{}, true, "SCREEN", ""},
      {{"SCREEN.ANS"}, false, "SCREEN.ANS", "SCREEN.ANS"},  // a full name is used as given
      {{"SCREEN.ASC"}, true, "screen", "SCREEN.ASC"},
  };
  for (const ChoiceCase& c : cases) {
    for (const char* f : {"SCREEN", "SCREEN.ANS", "SCREEN.ASC"}) fs::remove(dir_.File(f));
    for (const std::string& f : c.files) Put(f, f + CRLF);
    Door().AnsiOn = c.ansi;
    Shown().clear();
    Show(Name(c.asked), true);
    std::string expected = *c.shown ? std::string(c.shown) + CRLF : "";
    EXPECT_EQ(Shown(), expected) << c.asked << " with " << c.files.size() << " files, ANSI "
                                 << c.ansi;
  }
}

TEST_F(LocalDisplay, SendsTheFileBytesUntranslated) {
  // Codes the kit translates in its own texts, an ANSI screen, CP437 art, a
  // NUL and a bell, and an empty line; the last line has no line end.
  const std::string file = "\033[2J\033[1;33mHello |04red|07 @X0Fwhite @CLS@ @USER@\r\n" +
                           std::string("\xC9\xCD\xBB \xB0\xB1\xB2 \xFE\0\x07\r\n", 13) + "\r\n" +
                           "|| @@ ^ \033[0m last";
  Put("ART.ANS", file);
  Door().AnsiOn = 1;
  pc::FileMode() = pc::kDefaultFileMode;
  ASSERT_EQ(Door().PipeCodesOn, 1);
  ASSERT_EQ(Door().MacrosOn, 1);
  ASSERT_EQ(Door().ColourCodesOn, 1);
  Show(Name("ART"), false);
  EXPECT_EQ(Shown(), file + CRLF);
  EXPECT_TRUE(NobodyHolds("ART.ANS"));
  EXPECT_EQ(pc::FileMode(), 0x42);  // later opens keep sharing with everyone
}

TEST_F(LocalDisplay, EndsEachLineWithItsOwnNewLine) {
  struct Case {
    const char* file;
    const char* shown;
  } cases[] = {
      {"one", "one\r\n"},
      {"one\r\ntwo", "one\r\ntwo\r\n"},
      {"one\rtwo\r\n", "one\r\ntwo\r\n"},  // a CR alone ends the line too
      {"x", "x\r\n"},
      {"", ""},
      // Ctrl-Z ends a text file: a record after it is never shown.
      {"art\r\n\x1ASAUCE00 title", "art\r\n"},
      {"art\x1ASAUCE00", "art\r\n"},
  };
  for (const Case& c : cases) {
    Put("LINES.ASC", c.file);
    Shown().clear();
    Show(Name("LINES.ASC"), false);
    EXPECT_EQ(Shown(), c.shown) << ::testing::PrintToString(std::string(c.file));
  }
}

struct MoreCase {
  uint16_t page_length;
  bool with_more;
  int lines;
  int prompt_every;  // lines between prompts, 0 for none
  uint16_t key;      // the answer to every prompt
};

TEST_F(LocalDisplay, PromptsAfterEachScreenful) {
  const MoreCase cases[] = {
      {25, true, 50, 24, kKeyY},  {25, true, 23, 24, kKeyY},    {1, true, 3, 1, kKeyEnter},
      {2, true, 3, 1, kKeySpace}, {4, true, 10, 3, kKeyUpperY}, {0, true, 30, 0, kKeyY},
      {25, false, 60, 0, kKeyY},  {1, false, 5, 0, kKeyX},      {10, true, 27, 9, kKeyX},
  };
  for (const MoreCase& c : cases) {
    Put("LONG.ASC", NumberedLines(c.lines));
    pcedoor::ScreenLength.Set(c.page_length);
    std::string expected;
    int prompts = 0;
    for (int i = 1; i <= c.lines; ++i) {
      expected += "Line " + std::to_string(i) + CRLF;
      if (c.prompt_every && i % c.prompt_every == 0) {
        expected += kPrompt + kGoOn;
        ++prompts;
      }
    }
    keys_.assign(size_t(prompts), c.key);
    keys_taken_ = 0;
    Shown().clear();
    Show(Name("LONG"), c.with_more);
    SCOPED_TRACE(::testing::Message() << "page " << c.page_length << ", More " << c.with_more
                                      << ", " << c.lines << " lines");
    EXPECT_EQ(Shown(), expected);
    EXPECT_EQ(keys_taken_, prompts);
    EXPECT_TRUE(keys_.empty());
  }
}

TEST_F(LocalDisplay, AnEmptyLineIsSentButNotCounted) {
  Put("GAPS.ASC", "a\r\n\r\nb\r\nc\r\nd\r\n");
  pcedoor::ScreenLength.Set(3);  // a prompt after two counted lines
  keys_ = {kKeyY, kKeyY};
  Show(Name("GAPS.ASC"), true);
  EXPECT_EQ(Shown(), "a\r\n\r\nb\r\n" + kPrompt + kGoOn + "c\r\nd\r\n" + kPrompt + kGoOn);
}

TEST_F(LocalDisplay, AnsweringNoStopsTheFile) {
  Put("LONG.ASC", NumberedLines(10));
  pcedoor::ScreenLength.Set(4);
  for (uint16_t key : {kKeyN, kKeyUpperN}) {
    keys_ = {key};
    Shown().clear();
    Show(Name("LONG"), true);
    EXPECT_EQ(Shown(), NumberedLines(3) + kPrompt + CRLF) << std::hex << key;
    EXPECT_TRUE(NobodyHolds("LONG.ASC"));
  }
  // The door goes on: the next display starts from the top again.
  keys_ = {kKeyY, kKeyY, kKeyY};
  Shown().clear();
  Show(Name("LONG"), true);
  EXPECT_EQ(Shown().substr(0, 8), "Line 1\r\n");
  EXPECT_NE(Shown().find("Line 10\r\n"), std::string::npos);
}

// Opens the file (int 21h 3Dh with `mode`) and keeps it open, as another
// node does: 0, or the DOS error.
int HoldOpen(const std::string& dos_name, uint8_t mode) {
  pc::Registers r;
  pc::FarPtr at = test::DosScratch();
  pc::WriteAsciiz(at, dos_name);
  r.AX = uint16_t(0x3D00 | mode);
  r.DS = at.Seg;
  r.DX = at.Ofs;
  pc::Intr(0x21, r);
  return r.Carry() ? r.AX : 0;
}

TEST_F(LocalDisplay, AFileAnotherNodeHoldsIsTriedThenSkipped) {
  Put("NEWS.ASC", "news\r\n");
  Put("OTHER.ASC", "other\r\n");
  pcedoor::ScreenLength.Set(1);
  pc::OtherProcess node([] {
    return HoldOpen(Name("NEWS.ASC"), 0x10);  // reading, denying all
  });
  ASSERT_EQ(node.Result(), 0);
  test::HostOpens opens(dir_.File("NEWS.ASC").string());
  ASSERT_TRUE(opens.Watching());

  Show(Name("NEWS"), true);
  EXPECT_EQ(Shown(), "");
  EXPECT_EQ(opens.Take(), 101);
  EXPECT_EQ(keys_taken_, 0);  // no prompt either

  // The door goes on, and the failed opens left no handles behind.
  for (int i = 0; i < 3; ++i) Show(Name("NEWS"), false);
  EXPECT_EQ(opens.Take(), 303);
  Show(Name("OTHER"), false);
  EXPECT_EQ(Shown(), "other\r\n");

  node.Finish();
  Shown().clear();
  Show(Name("NEWS"), false);
  EXPECT_EQ(Shown(), "news\r\n");
}

TEST_F(LocalDisplay, AHeldFileIsShownWhenItsHolderSharesReading) {
  struct Case {
    uint8_t mode;  // the other node's access and sharing
    bool shown;
  } cases[] = {
      {0x40, true},  {0x42, true},  {0x20, true},  {0x22, true},
      {0x10, false}, {0x12, false}, {0x30, false}, {0x31, false},
  };
  Put("NEWS.ASC", "news\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held with " << std::hex << int(c.mode));
    pc::OtherProcess node([&c] { return HoldOpen(Name("NEWS.ASC"), c.mode); });
    ASSERT_EQ(node.Result(), 0);
    Shown().clear();
    Show(Name("NEWS"), false);
    EXPECT_EQ(Shown(), c.shown ? "news\r\n" : "");
  }
}

// A caller on COM1; the files lie in a host directory that C: reaches.
class RemoteDisplay : public keytest::RemoteCall {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fdXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    RemoteCall::SetUp();
    Door().AnsiOn = 1;
    Door().TimeLimitOn = 0;
  }
  void TearDown() override {
    RemoteCall::TearDown();
    fs::remove_all(host_);
  }
  std::string Put(const std::string& file, const std::string& bytes) {
    std::ofstream(host_ / file, std::ios::binary) << bytes;
    return "C:" + host_.string() + "/" + file;
  }
  // Lets the machine run until `done` or a generous number of yields.
  template <typename F>
  void RunUntil(F done) {
    for (int i = 0; i < 20000 && !done(); ++i) ReleaseTimeSlice();
  }
  uint16_t QueuedForCaller() {
    uint16_t rx_free, tx_free, rx_used, tx_used;
    PortDriver.BufferCounts(Door().Port, rx_free, tx_free, rx_used, tx_used);
    return tx_used;
  }

  fs::path host_;
};

TEST_F(RemoteDisplay, TheAnswerNoDiscardsTypeAheadAndQueuedOutput) {
  struct Case {
    const char* typed;  // the answer, then type-ahead
    bool stops;
  } cases[] = {{"nxyz", true}, {"Nxyz", true}, {"yxyz", false}};
  std::string name = Put("ONE.ASC", "First |07@X0F\r\n");
  pcedoor::ScreenLength.Set(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    size_t before = Received().size();
    peer_->Send(c.typed);
    RunUntil([&] { return InputCount(Door().Port) == 4; });
    ASSERT_EQ(InputCount(Door().Port), 4);

    // The answer is there at once: the line and the prompt are still queued.
    Show(name, true);
    if (c.stops) {
      EXPECT_EQ(InputCount(Door().Port), 0);
      EXPECT_EQ(QueuedForCaller(), 0);
    } else {
      EXPECT_EQ(InputCount(Door().Port), 3);
      EXPECT_GT(QueuedForCaller(), 0);
      PurgeInput(Door().Port);
    }
    std::string sent = "First |07@X0F\r\n" + kPrompt + (c.stops ? CRLF : kGoOn);
    RunUntil([&] { return QueuedForCaller() == 0 && Received().size() >= before + sent.size(); });
    std::string got = Received().substr(before);
    if (c.stops) {
      EXPECT_LT(got.size(), sent.size());
      EXPECT_EQ(got, sent.substr(0, got.size()));
    } else {
      EXPECT_EQ(got, sent);
    }
  }
}

TEST_F(RemoteDisplay, ACallerWhoHasHungUpGetsNothing) {
  std::string name = Put("NEWS.ASC", "news\r\n");
  peer_->SetCarrier(false);
  Show(name, false);  // returns: the door's next output or key wait ends the call
  RunUntil([&] { return QueuedForCaller() == 0; });
  EXPECT_EQ(Received(), "");
  test::DosOpen exclusive(name, 0x12);
  EXPECT_TRUE(exclusive.Ok());  // the file was closed
}

TEST_F(RemoteDisplay, ACallerWhoHangsUpStopsTheFile) {
  std::string line(78, '=');
  std::string text;
  for (int i = 0; i < 300; ++i) text += line + CRLF;  // far more than the transmit ring holds
  std::string name = Put("BIG.ASC", text);
  At(20 * keytest::kMs, [this] { peer_->SetCarrier(false); });
  // The file stops, or the output that meets the loss first ends the call.
  int code = ExitCodeOf([&] { Show(name, false); });
  EXPECT_TRUE(code == -1 || code == 99) << code;
  std::string got = Received();
  EXPECT_LT(got.size(), text.size() / 2);
  EXPECT_EQ(got, text.substr(0, got.size()));
  if (code == -1) {
    test::DosOpen exclusive(name, 0x12);
    EXPECT_TRUE(exclusive.Ok());  // the file was closed
    EXPECT_EQ(ExitCodeOf([] { NewLine(); }), 99);
  }
}

}  // namespace
}  // namespace kit
