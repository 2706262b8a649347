#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console/key_decoder.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

using namespace shift_flag;

constexpr uint8_t kShift = kLeftShift;

// All keys the bytes give, the unfinished rest taken as typed at the end.
std::vector<KeyStroke> Decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<KeyStroke> out;
  for (char c : bytes) d.Feed(uint8_t(c), 0, out);
  d.Flush(out);
  return out;
}

std::string Show(const std::vector<KeyStroke>& keys) {
  std::string s;
  char buf[16];
  for (const KeyStroke& k : keys) {
    std::snprintf(buf, sizeof buf, "%04X/%X ", k.Word, k.Shift);
    s += buf;
  }
  return s;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  char b[4];
  for (char ch : bytes) {
    std::snprintf(b, sizeof b, "%02X ", uint8_t(ch));
    hex += b;
  }
  return hex;
}

struct Case {
  std::string bytes;
  std::vector<KeyStroke> keys;
};

TEST(KeyDecoderTest, TerminalSequencesBecomeAtKeyWords) {
  const Case cases[] = {
      // Printable keys carry their scan code; shifted characters hold Shift.
      {"a", {{0x1E61, 0}}},
      {"A", {{0x1E41, kShift}}},
      {"1", {{0x0231, 0}}},
      {"!", {{0x0221, kShift}}},
      {" ", {{0x3920, 0}}},
      {"/", {{0x352F, 0}}},
      {"|", {{0x2B7C, kShift}}},
      {"x", {{0x2D78, 0}}},
      // Control keys.
      {"\r", {{0x1C0D, 0}}},
      {"\n", {{0x1C0A, kCtrl}}},
      {"\t", {{0x0F09, 0}}},
      {"\x7f", {{0x0E08, 0}}},
      {"\x08", {{0x0E08, 0}}},
      {"\x03", {{0x2E03, kCtrl}}},
      {"\x1a", {{0x2C1A, kCtrl}}},
      {std::string(1, '\0'), {{0x0300, kCtrl}}},
      {"\x1b", {{0x011B, 0}}},
      {"\x1b\x1b", {{0x011B, 0}, {0x011B, 0}}},
      // Cursor and editing keys, CSI and SS3 forms, with modifiers.
      {"\x1b[A", {{0x4800, 0}}},
      {"\x1bOB", {{0x5000, 0}}},
      {"\x1b[C", {{0x4D00, 0}}},
      {"\x1b[D", {{0x4B00, 0}}},
      {"\x1b[1;2A", {{0x4800, kShift}}},
      {"\x1b[1;5A", {{0x8D00, kCtrl}}},
      {"\x1b[1;3A", {{0x9800, kAlt}}},
      {"\x1b[1;5D", {{0x7300, kCtrl}}},
      {"\x1b[1;3C", {{0x9D00, kAlt}}},
      {"\x1b[H", {{0x4700, 0}}},
      {"\x1bOF", {{0x4F00, 0}}},
      {"\x1b[1~", {{0x4700, 0}}},
      {"\x1b[2~", {{0x5200, 0}}},
      {"\x1b[3~", {{0x5300, 0}}},
      {"\x1b[4~", {{0x4F00, 0}}},
      {"\x1b[5~", {{0x4900, 0}}},
      {"\x1b[6~", {{0x5100, 0}}},
      {"\x1b[2;2~", {{0x5200, kShift}}},
      {"\x1b[3;5~", {{0x9300, kCtrl}}},
      {"\x1b[5;5~", {{0x8400, kCtrl}}},
      {"\x1b[6;3~", {{0xA100, kAlt}}},
      {"\x1b[1;6A", {{0x8D00, kShift | kCtrl}}},
      // Function keys.
      {"\x1bOP", {{0x3B00, 0}}},
      {"\x1bOS", {{0x3E00, 0}}},
      {"\x1b[11~", {{0x3B00, 0}}},
      {"\x1b[15~", {{0x3F00, 0}}},
      {"\x1b[17~", {{0x4000, 0}}},
      {"\x1b[21~", {{0x4400, 0}}},
      {"\x1b[23~", {{0x8500, 0}}},
      {"\x1b[24~", {{0x8600, 0}}},
      {"\x1b[1;2P", {{0x5400, kShift}}},
      {"\x1bO2P", {{0x5400, kShift}}},
      {"\x1b[1;5P", {{0x5E00, kCtrl}}},
      {"\x1b[1;3P", {{0x6800, kAlt}}},
      {"\x1b[21;2~", {{0x5D00, kShift}}},
      {"\x1b[21;5~", {{0x6700, kCtrl}}},
      {"\x1b[21;3~", {{0x7100, kAlt}}},
      {"\x1b[23;2~", {{0x8700, kShift}}},
      {"\x1b[24;2~", {{0x8800, kShift}}},
      {"\x1b[23;5~", {{0x8900, kCtrl}}},
      {"\x1b[24;3~", {{0x8C00, kAlt}}},
      {"\x1b[[A", {{0x3B00, 0}}},
      {"\x1b[[E", {{0x3F00, 0}}},
      {"\x1b[Z", {{0x0F00, kShift}}},
      // Alt keys sent with an ESC in front.
      {"\x1bx", {{0x2D00, kAlt}}},
      {"\x1bX", {{0x2D00, kAlt | kShift}}},
      {"\x1b"
       "1",
       {{0x7800, kAlt}}},
      {"\x1b=", {{0x8300, kAlt}}},
      {"\x1b\r", {{0x1C00, kAlt}}},
      {"\x1b\x7f", {{0x0E00, kAlt}}},
      {"\x1b[", {{0x1A00, kAlt}}},  // nothing followed: Alt-[
      {"\x1bO", {{0x1800, kAlt | kShift}}},
      // UTF-8 from the terminal is typed as CP437; bytes that are not UTF-8 are CP437.
      {"\xc3\xa9", {{0x0082, 0}}},
      {"\xe2\x96\x91", {{0x00B0, 0}}},
      {"\xe2\x82\xac", {}},  // no such character in the code page
      {"\xc9z", {{0x00C9, 0}, {0x2C7A, 0}}},
      {"\x9b", {{0x009B, 0}}},
      // Sequences no PC key sends are dropped, and what follows is read afresh.
      {"\x1b[200~", {}},
      {"\x1b[99x", {}},
      {"\x1b[1\x01", {{0x1E01, kCtrl}}},
      {"ab\x1b[Ac", {{0x1E61, 0}, {0x3062, 0}, {0x4800, 0}, {0x2E63, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << Hex(c.bytes);
}

TEST(KeyDecoderTest, HeldSequenceWaitsFromItsLastByte) {
  KeyDecoder d;
  std::vector<KeyStroke> out;
  EXPECT_EQ(d.Deadline(), kNever);
  d.Feed(0x1B, 1000, out);
  EXPECT_TRUE(d.Holding());
  EXPECT_EQ(d.Deadline(), 1000 + KeyDecoder::kSequenceWaitNs);
  d.Feed('[', 5000, out);
  EXPECT_EQ(d.Deadline(), 5000 + KeyDecoder::kSequenceWaitNs);
  EXPECT_TRUE(out.empty());
  // The rest of the sequence, however late, still makes one key until flushed.
  d.Feed('B', 9000, out);
  EXPECT_FALSE(d.Holding());
  EXPECT_EQ(Show(out), Show({{0x5000, 0}}));
}

TEST(KeyDecoderTest, OverlongSequenceIsDropped) {
  std::string bytes = "\x1b[" + std::string(100, '1') + "~x";
  EXPECT_EQ(Show(Decode(bytes)), Show({{0x2D78, 0}}));
}

}  // namespace
}  // namespace pc
