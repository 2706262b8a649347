/*
 * Checks the two translators that turn colour codes in a text into ANSI sequences: one for a bar
 * and two decimal digits, one for @X and two hex digits. Each rewrites a Text in place, and the
 * fixture's helpers wrap that as string in, string out. Both depend on shared door state: AnsiOn
 * decides whether codes are replaced or just removed, and four colour slots in the board
 * configuration image supply some of the sequences. The tests cover the tables, near-misses,
 * damaged slots and the length limit.
 */
#include "kit/output/colour_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "pc/machine.h"
#include "tests/kit/board_dir.h"

namespace kit {
namespace {

// An environment list with nothing but its closing null pointer.
char* kNoEnv[] = {nullptr};

// The slots lie 11 bytes apart: a length byte and room for 10 characters.
constexpr size_t kSlotOffsets[4] = {1920, 1931, 1942, 1953};

class ColourCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(0, nullptr, kNoEnv);
    // Comes before the settings below, which a later reset would undo.
    ResetDoorState();
    Door().AnsiOn = 1;
    SetSlot(1, "\033[0;37m");
    SetSlot(2, "\033[0;1;34m");
    SetSlot(3, "\033[0;1;37m");
    SetSlot(4, "\033[0;34m");
  }
  void TearDown() override { pc::Shutdown(); }

  // Stores a slot as a length byte followed by the characters, with slots counted from 1. Values
  // must stay within 10 characters, or they run into the next slot; bytes behind a shorter value
  // are left as they were.
  static void SetSlot(int slot, std::string_view value) {
    uint8_t* at = Door().BoardConfig + kSlotOffsets[slot - 1];
    at[0] = uint8_t(value.size());
    std::memcpy(at + 1, value.data(), value.size());
  }
  static std::string Pipe(std::string_view in) {
    Text t(in);
    TranslatePipeCodes(t);
    return t.Str();
  }
  static std::string AtX(std::string_view in) {
    Text t(in);
    TranslateColourCodes(t);
    return t.Str();
  }
};

struct Row {
  const char* in;
  const char* out;
};

// Codes 00 to 15 are foregrounds, 20 to 35 the same colours blinking, 40 to 47 backgrounds and 51
// to 54 the board's slots. The digits count in DOS colour order, where blue is 1 and red 4, but
// ANSI has them the other way round: |41 gives 44 and |44 gives 41. |28 is 20 + 8, so blinking (5)
// and bright (1) black (30).
TEST_F(ColourCodesTest, PipeCodesGiveTheirSequences) {
  const Row rows[] = {
      {"|00", "\033[0;30m"},
      {"|07Hello", "\033[0;37mHello"},
      {"|08", "\033[0;1;30m"},
      {"|09", "\033[0;1;34m"},
      {"|15", "\033[0;1;37m"},
      {"|20", "\033[5;30m"},
      {"|21", "\033[5;34m"},
      {"|28", "\033[5;1;30m"},
      {"|35", "\033[5;1;37m"},
      {"|40", "\033[40m"},
      {"|41", "\033[44m"},
      {"|44", "\033[41m"},
      {"|47", "\033[47m"},
      {"|51", "\033[0;37m"},
      {"|52", "\033[0;1;34m"},
      {"|53", "\033[0;1;37m"},
      {"|54", "\033[0;34m"},
      {"a|01b|42c", "a\033[0;34mb\033[42mc"},
      {"|07|40", "\033[0;37m\033[40m"},
  };
  for (const Row& r : rows) EXPECT_EQ(Pipe(r.in), r.out) << r.in;
}

// Two digits in a gap of the table, such as |16 or |59, still count as a code and disappear, while
// |99 is plain text. In "||07" the first bar stays and the second starts the code.
TEST_F(ColourCodesTest, PipeCodesWithoutEntryVanishAndNonCodesStay) {
  const Row rows[] = {
      {"a|16b", "ab"},  {"|19", ""}, {"|36", ""},  {"|39", ""},        {"|48", ""},
      {"|50", ""},      {"|55", ""}, {"|59", ""},  {"end|7", "end|7"}, {"|6x", "|6x"},
      {"|99", "|99"},   {"|", "|"},  {"|0", "|0"}, {"|a07", "|a07"},   {"||07", "|\033[0;37m"},
      {"100|", "100|"},
  };
  for (const Row& r : rows) EXPECT_EQ(Pipe(r.in), r.out) << r.in;
}

// The first digit is the background and the second the foreground: in @X4E, 4 is red (41) and E
// bright yellow (1;33). The table is not regular, so a sequence worked out by rule would fail:
// @X1F has no 37, and @X8C comes out without the bright attribute. Letters work in either case.
TEST_F(ColourCodesTest, ColourCodesTellingRows) {
  const Row rows[] = {
      {"@X00", "\033[0m\033[0;30m"}, {"@X07", "\033[0m\033[0;37m"},
      {"@X08", "\033[0m\033[1;30m"}, {"@X0F", "\033[0m\033[1;37m"},
      {"@X17", "\033[0;37;44m"},     {"@X1F", "\033[0;1;44m"},
      {"@X4E", "\033[1;33;41m"},     {"@X70", "\033[0;30;47m"},
      {"@X7F", "\033[0;1;47m"},      {"@X80", "\033[0;30m\033[5m"},
      {"@X87", "\033[0;37m\033[5m"}, {"@X88", "\033[1;30m\033[5m"},
      {"@X8C", "\033[0;31m\033[5m"}, {"@X8F", "\033[0;37m\033[5m"},
      {"@X90", "\033[00m"},          {"@X91", "\033[0;37m"},
      {"@X92", "\033[0;1;34m"},      {"@X94", "\033[0;34m"},
      {"@X1Fhi", "\033[0;1;44mhi"},  {"@x1fhi", "\033[0;1;44mhi"},
      {"@X4e", "\033[1;33;41m"},     {"@X0F@X1E", "\033[0m\033[1;37m\033[1;33;44m"},
  };
  for (const Row& r : rows) EXPECT_EQ(AtX(r.in), r.out) << r.in;
}

// The first digit may go up to 9 and the second up to F. So @X9F is a code without an entry and
// vanishes, while @XA0 stays, as do mail addresses and names containing @X.
TEST_F(ColourCodesTest, ColourCodesWithoutEntryVanishAndNonCodesStay) {
  const Row rows[] = {
      {"a@X95b", "ab"},
      {"@X9F", ""},
      {"@XA0", "@XA0"},
      {"@X0G", "@X0G"},
      {"user@Xyz", "user@Xyz"},
      {"@X0", "@X0"},
      {"@X", "@X"},
      {"@", "@"},
      {"@Y07", "@Y07"},
      {"@@X07", "@\033[0m\033[0;37m"},
      {"me@home.net", "me@home.net"},
  };
  for (const Row& r : rows) EXPECT_EQ(AtX(r.in), r.out) << r.in;
}

// Every code of the table, @X00 to @X9F, and what it becomes; "" where the
// table has no entry. @X91 to @X94 are the board's slots set up above.
const char* const kColourTable[10][16] = {
    // @X0x
    {"\033[0m\033[0;30m", "\033[0m\033[0;34m", "\033[0m\033[0;32m", "\033[0m\033[0;36m",
     "\033[0m\033[0;31m", "\033[0m\033[0;35m", "\033[0m\033[0;33m", "\033[0m\033[0;37m",
     "\033[0m\033[1;30m", "\033[0m\033[1;34m", "\033[0m\033[1;32m", "\033[0m\033[1;36m",
     "\033[0m\033[1;31m", "\033[0m\033[1;35m", "\033[0m\033[1;33m", "\033[0m\033[1;37m"},
    // @X1x
    {"\033[0;30;44m", "\033[0;34;44m", "\033[0;32;44m", "\033[0;36;44m", "\033[0;31;44m",
     "\033[0;35;44m", "\033[0;33;44m", "\033[0;37;44m", "\033[1;30;44m", "\033[1;34;44m",
     "\033[1;32;44m", "\033[1;36;44m", "\033[1;31;44m", "\033[1;35;44m", "\033[1;33;44m",
     "\033[0;1;44m"},
    // @X2x
    {"\033[0;30;42m", "\033[0;34;42m", "\033[0;32;42m", "\033[0;36;42m", "\033[0;31;42m",
     "\033[0;35;42m", "\033[0;33;42m", "\033[0;37;42m", "\033[1;30;42m", "\033[1;34;42m",
     "\033[1;32;42m", "\033[1;36;42m", "\033[1;31;42m", "\033[1;35;42m", "\033[1;33;42m",
     "\033[0;1;42m"},
    // @X3x
    {"\033[0;30;46m", "\033[0;34;46m", "\033[0;32;46m", "\033[0;36;46m", "\033[0;31;46m",
     "\033[0;35;46m", "\033[0;33;46m", "\033[0;37;46m", "\033[1;30;46m", "\033[1;34;46m",
     "\033[1;32;46m", "\033[1;36;46m", "\033[1;31;46m", "\033[1;35;46m", "\033[1;33;46m",
     "\033[0;1;46m"},
    // @X4x
    {"\033[0;30;41m", "\033[0;34;41m", "\033[0;32;41m", "\033[0;36;41m", "\033[0;31;41m",
     "\033[0;35;41m", "\033[0;33;41m", "\033[0;37;41m", "\033[1;30;41m", "\033[1;34;41m",
     "\033[1;32;41m", "\033[1;36;41m", "\033[1;31;41m", "\033[1;35;41m", "\033[1;33;41m",
     "\033[0;1;41m"},
    // @X5x
    {"\033[0;30;45m", "\033[0;34;45m", "\033[0;32;45m", "\033[0;36;45m", "\033[0;31;45m",
     "\033[0;35;45m", "\033[0;33;45m", "\033[0;37;45m", "\033[1;30;45m", "\033[1;34;45m",
     "\033[1;32;45m", "\033[1;36;45m", "\033[1;31;45m", "\033[1;35;45m", "\033[1;33;45m",
     "\033[0;1;45m"},
    // @X6x
    {"\033[0;30;43m", "\033[0;34;43m", "\033[0;32;43m", "\033[0;36;43m", "\033[0;31;43m",
     "\033[0;35;43m", "\033[0;33;43m", "\033[0;37;43m", "\033[1;30;43m", "\033[1;34;43m",
     "\033[1;32;43m", "\033[1;36;43m", "\033[1;31;43m", "\033[1;35;43m", "\033[1;33;43m",
     "\033[0;1;43m"},
    // @X7x
    {"\033[0;30;47m", "\033[0;34;47m", "\033[0;32;47m", "\033[0;36;47m", "\033[0;31;47m",
     "\033[0;35;47m", "\033[0;33;47m", "\033[0;37;47m", "\033[1;30;47m", "\033[1;34;47m",
     "\033[1;32;47m", "\033[1;36;47m", "\033[1;31;47m", "\033[1;35;47m", "\033[1;33;47m",
     "\033[0;1;47m"},
    // @X8x
    {"\033[0;30m\033[5m", "\033[0;34m\033[5m", "\033[0;32m\033[5m", "\033[0;36m\033[5m",
     "\033[0;31m\033[5m", "\033[0;35m\033[5m", "\033[0;33m\033[5m", "\033[0;37m\033[5m",
     "\033[1;30m\033[5m", "\033[0;34m\033[5m", "\033[0;32m\033[5m", "\033[0;36m\033[5m",
     "\033[0;31m\033[5m", "\033[0;35m\033[5m", "\033[0;33m\033[5m", "\033[0;37m\033[5m"},
    // @X9x
    {"\033[00m", "\033[0;37m", "\033[0;1;34m", "\033[0;1;37m", "\033[0;34m", "", "", "", "", "", "",
     "", "", "", "", ""},
};

TEST_F(ColourCodesTest, EveryCodeOfTheTableGivesItsSequence) {
  const char* const digits = "0123456789ABCDEF";
  for (int high = 0; high < 10; ++high) {
    for (int low = 0; low < 16; ++low) {
      // The digits are also the table indices: high 1 and low 15 give "@X1F", expected at
      // kColourTable[1][15].
      std::string code = std::string("@X") + digits[high] + digits[low];
      EXPECT_EQ(AtX(code), kColourTable[high][low]) << code;
    }
  }
}

// Slot codes are removed like the others, and what is no code stays exactly as it does with ANSI
// on.
TEST_F(ColourCodesTest, WithoutAnsiCodesAreRemovedAndTheRestStays) {
  Door().AnsiOn = 0;
  EXPECT_EQ(Pipe("|07Hello|51 |99|7"), "Hello |99|7");
  EXPECT_EQ(AtX("@X1Fhi@X91 user@Xyz@XA0"), "hi user@Xyz@XA0");
}

TEST_F(ColourCodesTest, ReplacementsAreNotScannedAgain) {
  // A board colour slot that itself looks like a code is sent as stored.
  SetSlot(1, "|07@X0F");
  // This holds within one translator. Each is run on its own here, so the test says nothing about
  // one scanning the other's output.
  EXPECT_EQ(Pipe("|51"), "|07@X0F");
  EXPECT_EQ(AtX("@X91"), "|07@X0F");
  // A code split by a replacement does not join up.
  SetSlot(2, "|0");
  // |52 becomes "|0" and the 7 behind it follows, which spells a code that must stay text.
  EXPECT_EQ(Pipe("|527"), "|07");
}

// A stored length of 200 is held to the slot's 10 characters: the 7 of the sequence and 3 bytes
// that happen to follow it. Only the first 7 are compared, as the rest have no set value.
TEST_F(ColourCodesTest, DamagedSlotLengthReadsNoFurtherThanTheSlot) {
  SetSlot(1, "\033[0;31m");
  Door().BoardConfig[kSlotOffsets[0]] = 200;
  std::string slot = Pipe("|51");
  EXPECT_EQ(slot.size(), 10u);
  EXPECT_EQ(slot.substr(0, 7), "\033[0;31m");
}

// 85 codes of 3 characters fill the text exactly, but their sequences need 85 * 7 = 595. The first
// 255 remain: 36 whole sequences (252) and 3 characters of the next, so a cut may fall inside a
// sequence.
TEST_F(ColourCodesTest, ResultIsCutAt255) {
  std::string in;
  std::string expected;
  for (int i = 0; i < 85; ++i) {
    in += "|07";
    expected += "\033[0;37m";
  }
  // Makes sure the input itself is not cut, so that any loss comes from the translation.
  ASSERT_EQ(in.size(), 255u);
  EXPECT_EQ(Pipe(in), expected.substr(0, 255));

  in.clear();
  expected.clear();
  // 63 codes of 4 characters and "xyz" make 255 again; at 10 characters a sequence, 25 fit and
  // half of another, and the tail is lost.
  for (int i = 0; i < 63; ++i) {
    in += "@X4E";
    expected += "\033[1;33;41m";
  }
  in += "xyz";
  EXPECT_EQ(AtX(in), expected.substr(0, 255));
  // Text that shrinks keeps everything, the tail included.
  std::string plain(249, 'a');  // 249 + 6 = 255 characters in
  // |16 has no entry, so 255 characters in become 252 out.
  EXPECT_EQ(Pipe(plain + "|16end"), plain + "end");
}

// A board without its configuration file: start-up fills in the default
// slots, and both languages reach slot 1 through them.
TEST(ColourSlotsTest, DefaultSlotsWithoutBoardConfiguration) {
  test::BoardDir board("slots");
  board.Boot();
  DoorStartup();
  ASSERT_FALSE(Door().BoardConfigRead);
  // With no drop file to say so, ANSI is switched on by hand; otherwise the codes would just be
  // removed.
  Door().AnsiOn = 1;
  Text t("@X91|51|54");
  // The bar translator passes over @X91 as plain text and leaves it for the second one.
  TranslatePipeCodes(t);
  TranslateColourCodes(t);
  EXPECT_EQ(t, "\033[0;37m\033[0;37m\033[0;34m");
  // There is no fixture here to stop the machine.
  pc::Shutdown();
}

}  // namespace
}  // namespace kit
