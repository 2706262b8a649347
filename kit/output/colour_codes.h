// The two colour code languages of door texts: pipe codes ("|" and two decimal
// digits) and @X codes ("@X" and two hexadecimal digits, high nibble for the
// background and blink, low nibble for the foreground). Both translate in
// place into ANSI SGR sequences, or into nothing when the caller has no ANSI.
#pragma once
#include <array>
#include <cstdint>

#include "support/text.h"

namespace kit {

void TranslatePipeCodes(Text& text);
void TranslateColourCodes(Text& text);

// One entry of the @X table: a fixed sequence, one of the board's colour
// slots (1 to 4), or no entry at all.
struct ColourCodeEntry {
  bool Present = false;
  uint8_t Slot = 0;  // 1..4: the board's colour slot; 0: the fixed sequence
  ShortString<20> Sequence;
};

// The table for high digits 0..9 and low digits 0..F, generated from the
// attribute rule on first use.
using ColourCodeTable = std::array<std::array<ColourCodeEntry, 16>, 10>;
const ColourCodeTable& ColourCodes();

// Colour slot 1..4 of the board configuration, as stored.
ShortString<10> ColourSlot(uint8_t slot);

}  // namespace kit
