// However the caller's bytes are cut into reads, and whatever short gaps
// (within the ESC follow-up wait) fall between the pieces, GetKey gives the
// same keys: a property over random cuts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/kit/key_input_fixture.h"

namespace kit {
namespace {

using keytest::kMs;
using keytest::RemoteCall;

using Keys = std::vector<uint8_t>;

// The end of every stream: a key no stream has, read last.
constexpr char kEndKey = '#';

class KeyCutsTest : public RemoteCall {
 protected:
  // The keys `bytes` give when sent in pieces at the cuts, each piece
  // `gap_ms[i]` after the one before.
  Keys KeysOf(const std::string& bytes, const std::vector<size_t>& cuts,
              const std::vector<int>& gap_ms) {
    TearDown();
    SetUp();
    int64_t at = 0;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
      size_t to = i < cuts.size() ? cuts[i] : bytes.size();
      SendAt(at, bytes.substr(from, to - from));
      if (i < gap_ms.size()) at += gap_ms[i] * kMs;
      from = to;
    }
    Keys keys;
    while (keys.size() <= bytes.size()) {
      keys.push_back(GetKey());
      if (keys.back() == kEndKey) break;
    }
    return keys;
  }
};

TEST_F(KeyCutsTest, TheSameKeysWhereverTheCallersBytesAreCut) {
  std::mt19937 rng(19960305);
  std::vector<std::string> streams = {
      "ab\033[A\033[Bx\033\033[C\033xq\033[Zk\033[1~\033[k",
  };
  const std::string alphabet = "\033\033\033[[[ABCDHKkaz1~\r";
  for (int i = 0; i < 5; ++i) {
    std::string s;
    size_t n = 10 + rng() % 30;
    for (size_t k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    streams.push_back(s);
  }
  for (std::string stream : streams) {
    stream += kEndKey;
    Keys whole = KeysOf(stream, {}, {});
    ASSERT_EQ(whole.back(), kEndKey) << ::testing::PrintToString(stream);
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<size_t> cuts;
      for (size_t i = 1; i < stream.size(); ++i)
        if (rng() % 3 == 0) cuts.push_back(i);
      std::vector<int> gaps;
      for (size_t i = 0; i < cuts.size(); ++i) gaps.push_back(int(rng() % 12));  // under 25 ms
      EXPECT_EQ(KeysOf(stream, cuts, gaps), whole)
          << ::testing::PrintToString(stream) << " cut at " << ::testing::PrintToString(cuts)
          << " with gaps " << ::testing::PrintToString(gaps);
    }
  }
}

}  // namespace
}  // namespace kit
