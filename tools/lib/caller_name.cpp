/*
 * Turns text about a caller into printable CP437, and CP437 into UTF-8 for the host to show. One
 * strict decoder serves both passes over incoming text: the first settles the encoding of the
 * whole text, the second converts it character by character.
 */
#include "tools/lib/caller_name.h"

#include <cstdint>

#include "pc/console/cp437.h"

namespace tools {
namespace {

// The code point of the UTF-8 sequence at `text[at]`, advancing `at`; -1 for
// a sequence that is not valid (overlong forms and surrogates included).
long DecodeUtf8(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return uint8_t(text[i]); };
  uint8_t lead = byte(at);
  int extra = lead < 0x80             ? 0
              : (lead & 0xE0) == 0xC0 ? 1
              : (lead & 0xF0) == 0xE0 ? 2
              : (lead & 0xF8) == 0xF0 ? 3
                                      : -1;
  if (extra < 0 || text.size() - at <= size_t(extra)) return -1;
  // The mask keeps the lead byte's payload bits: for C3 A9, C3 & 1F gives 3, and the loop makes (3
  // << 6) | 29h = E9h.
  long cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    uint8_t b = byte(at + size_t(k));
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  at += size_t(extra) + 1;
  return cp;
}

bool Shown(int ch) {
  return (ch >= 0x20 && ch < 0x7F) || ch >= 0x80;
}

}  // namespace

bool LooksLikeUtf8(std::string_view text) {
  bool beyond_ascii = false;
  for (size_t at = 0; at < text.size();) {
    long cp = DecodeUtf8(text, at);
    // One bad sequence makes the whole text count as CP437, so the two encodings are never mixed.
    if (cp < 0) return false;
    beyond_ascii |= cp >= 0x80;
  }
  return beyond_ascii;
}

std::string CallerTextCp437(std::string_view text) {
  std::string out;
  if (LooksLikeUtf8(text)) {
    for (size_t at = 0; at < text.size();) {
      // The check above has passed, so no sequence fails here and `at` moves on each turn.
      long cp = DecodeUtf8(text, at);
      int ch = cp < 0x80 ? int(cp) : pc::UnicodeToCp437(char32_t(cp));
      out += Shown(ch) ? char(ch) : kNameReplacement;
    }
    return out;
  }
  for (char c : text) out += Shown(uint8_t(c)) ? c : kNameReplacement;
  return out;
}

std::string CallerTextUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) pc::AppendCp437AsUtf8(uint8_t(c), out);
  return out;
}

}  // namespace tools
