/*
 * Cuts the redirections off a parameter text and keeps their names in checked heap blocks.
 * ParseRedirections fills the slots, and RedirectionName returns pointers into them that last
 * until FreeRedirectionNames. When a parse fails, the text stays uncut and slots already filled
 * are left for the caller to free.
 */
#include "exec/redirections.h"

#include <cstring>

#include "comm/comm_utils.h"

namespace kit {
namespace {

bool IsSeparator(char c) {
  return std::memchr(kSeparatorSet, c, sizeof kSeparatorSet - 1) != nullptr;
}

}  // namespace

void FreeRedirectionNames(RedirectionNames& Names) {
  for (uint8_t*& n : Names.Names) {
    if (!n) continue;
    void* p = n;
    FreeChecked(p, uint16_t(n[0] + 2));
    n = nullptr;
  }
}

const char* RedirectionName(const RedirectionNames& Names, int Handle) {
  const uint8_t* n = Names.Names[Handle];
  return n ? reinterpret_cast<const char*>(n + 1) : nullptr;
}

bool ParseRedirections(Text& Params, size_t Start, RedirectionNames& Names) {
  size_t pos = Start - 1;  // 0-based from here on
  size_t len = Params.size();
  auto skip_blanks = [&] {
    while (pos < len && (Params[pos] == ' ' || Params[pos] == '\t')) ++pos;
  };
  for (;;) {
    char c = Params[pos++];
    bool append = false;
    if (c != '<') {
      if (pos < len && Params[pos] == '&') {
        c = '&';
        ++pos;
      }
      if (pos < len && Params[pos] == '>') {
        append = true;
        ++pos;
      }
    }
    skip_blanks();
    size_t from = pos;
    while (pos < len && !IsSeparator(Params[pos])) ++pos;
    if (pos == from) return false;
    std::string_view name = Params.View().substr(from, pos - from);
    size_t text_len = name.size() + (append ? 1 : 0);
    void* p = nullptr;
    if (!AllocChecked(p, uint16_t(text_len + 2))) return false;
    auto* block = static_cast<uint8_t*>(p);
    block[0] = uint8_t(text_len);
    size_t at = 1;
    if (append) block[at++] = '>';
    std::memcpy(block + at, name.data(), name.size());
    block[text_len + 1] = 0;
    // ">&>err" arrives here with c as '&' and append set: slot 2 gets length 4, ">err" and a zero.
    int slot = c == '<' ? 0 : c == '&' ? 2 : 1;
    // A second redirection of the same handle fails the whole parse.
    if (Names.Names[slot]) {
      FreeChecked(p, uint16_t(text_len + 2));
      return false;
    }
    Names.Names[slot] = block;
    skip_blanks();
    if (pos < len && (Params[pos] == '<' || Params[pos] == '>')) continue;
    break;
  }
  // Any text behind the last name is dropped too.
  Params = Params.Copy(1, Start - 1);
  return true;
}

}  // namespace kit
