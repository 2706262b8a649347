// Small services shared by the serial layer, the modem unit and the kit:
// the status word's accessors, checked heap allocation, upper-casing, hex.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// The serial layer's status word: 0 after success, a code after failure.
extern uint16_t CommStatus;
uint16_t GetCommStatus();
void SetCommStatus(uint16_t Value);

// Heap allocation from the program's heap that answers instead of stopping:
// P is nil and the answer false when memory is short.
bool AllocChecked(void*& P, uint16_t Size);
// Nothing when P is nil; P is nil afterwards.
void FreeChecked(void*& P, uint16_t Size);

// Letters a-z upper-cased, everything else as it is.
void UpperString(Text& Dest, const Text& Source);
// Four upper-case hex digits with leading zeros.
ShortString<4> WordToHex(uint16_t W);
// Low <= Value <= High.
bool RangeOk(uint16_t Value, uint16_t Low, uint16_t High);

// Start-up of the utility unit.
void InitCommUtilities();

}  // namespace kit
