// The PC's character set: code page 437 and its Unicode equivalents.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// The Unicode character drawn for CP437 byte `c` (the graphics of 80h-FFh;
// bytes below 80h are ASCII).
char32_t Cp437ToUnicode(uint8_t c);
// The CP437 byte for Unicode `u`, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t u);
// Appends `u` as UTF-8.
void AppendUtf8(std::string& out, char32_t u);

}  // namespace pc
