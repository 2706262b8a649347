// Fuzzes both colour code translators on one text: the first byte picks ANSI
// on or off and the board's colour slot 1 takes the bytes after the first NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kit/core/door_state.h"
#include "kit/output/colour_codes.h"
#include "pc/machine.h"

namespace {

char* kNoEnv[] = {nullptr};

void Check(bool ok) {
  if (!ok) std::abort();
}

// Removing codes only ever drops characters, in order.
bool IsSubsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pc::Boot(0, nullptr, kNoEnv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kit::DoorState& door = kit::Door();
  door.AnsiOn = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string_view text = rest.substr(0, nul);
  std::string_view slot = nul == std::string_view::npos ? "" : rest.substr(nul + 1);
  door.BoardConfig[1920] = uint8_t(slot.size());  // a length byte that may lie
  std::memcpy(door.BoardConfig + 1921, slot.data(), std::min<size_t>(slot.size(), 10));

  kit::Text in(text);
  kit::Text pipes = in;
  kit::TranslatePipeCodes(pipes);
  kit::Text colours = in;
  kit::TranslateColourCodes(colours);
  Check(pipes.size() <= 255 && colours.size() <= 255);
  if (!door.AnsiOn) {
    Check(IsSubsequence(pipes.View(), in.View()));
    Check(IsSubsequence(colours.View(), in.View()));
  }
  // Text without a lead character passes untouched.
  if (!in.Contains('|')) Check(pipes == in);
  if (!in.Contains('@')) Check(colours == in);
  return 0;
}
