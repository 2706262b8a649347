/*
 * Keeps the status word in which the serial layer leaves its result, and wraps the heap so that a
 * caller tests an answer and finds its pointer cleared after release.
 */
#include "comm/comm_utils.h"

#include "pc/dos/memory.h"

namespace kit {

uint16_t CommStatus = 0;

uint16_t GetCommStatus() {
  return CommStatus;
}
void SetCommStatus(uint16_t Value) {
  CommStatus = Value;
}

bool AllocChecked(void*& P, uint16_t Size) {
  // The program's heap answers nil when it has no room; that is the answer.
  P = Size == 0 ? nullptr : pc::HeapAlloc(Size);
  return P != nullptr;
}

void FreeChecked(void*& P, uint16_t Size) {
  if (P == nullptr) return;
  pc::HeapFree(P, Size);
  P = nullptr;
}

void UpperString(Text& Dest, const Text& Source) {
  // Working on a copy lets Dest and Source be the same text.
  Text out = Source;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = char(out[i] - 'a' + 'A');
  Dest = out;
}

ShortString<4> WordToHex(uint16_t W) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Highest four bits first: 0x1A2F gives 1, A, 2, F.
  char s[4] = {kDigits[(W >> 12) & 15], kDigits[(W >> 8) & 15], kDigits[(W >> 4) & 15],
               kDigits[W & 15]};
  return ShortString<4>(std::string_view(s, 4));
}

bool RangeOk(uint16_t Value, uint16_t Low, uint16_t High) {
  return Low <= Value && Value <= High;
}

void InitCommUtilities() {
  CommStatus = 0;
}

}  // namespace kit
