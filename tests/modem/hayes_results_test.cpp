// The modem's result vocabulary: matching a verbal result, the speed of a
// CONNECT text, the speed bits of a numeric result, and the statuses.
#include <gtest/gtest.h>

#include "comm/com_port.h"
#include "modem/hayes_modem.h"
#include "pc/machine.h"

namespace kit {
namespace {

class HayesResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char* env[] = {nullptr};
    pc::Boot(0, nullptr, env);
    StartSerialLayer();
    // No port is needed: these tests only match and parse text, which sends nothing.
    NewModem(modem_, nullptr);
    ASSERT_NE(modem_, nullptr);
  }
  void TearDown() override {
    DisposeModem(modem_);
    pc::Shutdown();
  }
  HayesModem* modem_ = nullptr;
};

// An entry counts when it occurs in the text, whatever the case of its letters. BUSY and RING are
// both four letters long and BUSY wins in both word orders, so table order settles a tie, not the
// place in the text.
TEST_F(HayesResultsTest, TheLongestEntryInTheTextWins) {
  const std::pair<const char*, uint8_t> cases[] = {
      {"OK", kResultOk},
      {"ok", kResultOk},
      {"CONNECT 14400/ARQ", kResultConnect},
      {"NO CARRIER", kResultNoCarrier},
      {"NO DIALTONE", kResultNoDialTone},
      {"NO TONE", kResultNoDialTone},
      {"NO ANSWER", kResultNoAnswer},
      {"BUSY", kResultBusy},
      {"RINGING", kResultRing},
      {"VOICE", 9},
      {"CONNECT OK", kResultConnect},  // both occur; the longer entry wins
      {"OK RING", kResultRing},        // the longer entry wins wherever it stands
      {"BUSY RING", kResultBusy},      // equal length: the earlier entry stays
      {"RING BUSY", kResultBusy},
      {"VOICE ERROR", kResultError},
      {"HELLO", kResultUnknown},
      {"", kResultUnknown},
  };
  for (const auto& [text, result] : cases) EXPECT_EQ(MatchResponse(modem_, text), result) << text;
}

TEST_F(HayesResultsTest, ConnectSpeedIsTheNumberAfterConnect) {
  const std::pair<const char*, int32_t> cases[] = {
      {"CONNECT 14400/ARQ", 14400},
      {"CONNECT", 0},
      {"connect 2400", 2400},
      {"CONNECT 9600/V42BIS", 9600},
      {"CONNECT FAST", 0},
      {"NO CARRIER", 0},
      {"CONNECT  1200  ", 1200},
      {"CONNECT 99999999999", 0},
      {"CONNECT 2147483647", 2147483647},
  };
  // 99999999999 does not fit in 32 bits and gives 0, as a missing number does; 2147483647 is the
  // largest that fits.
  for (const auto& [text, speed] : cases) EXPECT_EQ(ParseConnectSpeed(modem_, text), speed) << text;
}

// Bit 0 is disregarded, so 0x0008 and 0x0009 both give 1200, but an extra 0x0002 is not: 0x0006
// gives 0 although it holds the 600 bit.
TEST(HayesCodes, SpeedBitsOfANumericResult) {
  const std::pair<uint16_t, int32_t> cases[] = {
      {0x0004, 600},  {0x0008, 1200}, {0x0009, 1200},  {0x0010, 2400},  {0x0020, 4800},
      {0x0040, 7200}, {0x0080, 9600}, {0x0100, 12000}, {0x0201, 14400}, {0x0002, 0},
      {0x0006, 0},    {0x0400, 0},    {0x0000, 0},
  };
  for (const auto& [value, speed] : cases) EXPECT_EQ(CodeSpeed(value), speed) << value;
}

// Unknown results such as 99 and 255 share 9940 with 5 and 9. Failures appear here without the
// 10000 a command adds: 3 gives 9943, and a command answered NO CARRIER ends with 19943.
TEST(HayesCodes, StatusOfEachResult) {
  const std::pair<uint8_t, uint16_t> cases[] = {
      {0, 0},    {1, 9941}, {2, 9942}, {3, 9943}, {4, 9950},  {5, 9940},
      {6, 9944}, {7, 9945}, {8, 9947}, {9, 9940}, {99, 9940}, {255, 9940},
  };
  for (const auto& [result, status] : cases) EXPECT_EQ(ResultStatus(result), status) << int(result);
}

}  // namespace
}  // namespace kit
