// Formatting and ANSI attribute helpers: colour sequences for the PC text
// colours, numbers in fixed-width fields, padded and centred texts, and the
// current time and date as text.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// The start of an SGR sequence for a text colour (0..15, +128 to blink),
// without the final "m".
Text SgrForeground(uint8_t colour);
// The start of an SGR background sequence for a colour 0..7, without the "m".
Text SgrBackground(uint8_t colour);

// Decimal, right-aligned in `width` with spaces; a longer number is not cut.
Text NumberText(int32_t value, uint8_t width);
// Exactly `width` characters: the text left-aligned over `fill`, cut if longer.
Text PadText(const Text& text, uint8_t width, char fill);
// Exactly `width` characters: the text centred over `fill` (the smaller half
// of the spare room on the left), or the middle part of a longer text.
Text CentreText(const Text& text, uint8_t width, char fill);
// The first n characters (the whole text when shorter).
Text LeftText(const Text& text, uint8_t n);
// Leading spaces, an optional sign, decimal digits or "$" and hex digits;
// anything else gives 0. Only the low 16 bits of the value are kept.
int16_t TextToInt(const Text& text);
// a..z made upper case; every other character unchanged.
Text UpperText(const Text& text);

// The system time as H:MM:SS.
Text TimeText();

enum class DateStyle : uint8_t { Long, Short };
// Long: "Tuesday March 5, 1996"; short: "Tue 1996-03-05".
Text DateText(DateStyle style);

}  // namespace kit
