// Code page 437, the character set of the text screen, and its Unicode glyphs
// (the control range 01h..1Fh and 7Fh shown as the symbols the PC draws).
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// The Unicode code point the PC draws for a character (00h is drawn as a space).
char32_t Cp437ToUnicode(uint8_t ch);
// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// Appends the UTF-8 form of a character's glyph.
void AppendCp437AsUtf8(uint8_t ch, std::string& out);
// The CP437 character drawn as `cp`, or -1 when the code page has none.
// ASCII control characters map to themselves.
int UnicodeToCp437(char32_t cp);

}  // namespace pc
