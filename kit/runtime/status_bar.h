// The sysop's two-line status bar on the top screen rows (local only), and
// the switch between 25 and 43/50 screen lines.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

void ShowBarPage(uint8_t n);
void ShowBar(const Text& line1, const Text& line2);
void HideBar();
void BarPutText(uint8_t fg, uint8_t bg, uint8_t column, uint8_t row, const Text& text);
void ToggleScreenLines();
bool HasEgaOrBetter();
// The text of page n's two lines (1..9), as drawn with caret highlighting.
void BarPageLines(uint8_t n, Text& line1, Text& line2);
// The text attribute of a bar colour pair: fg above 15 blinks, bg counts
// with its low three bits.
uint8_t BarAttr(uint8_t fg, uint8_t bg);
// The state of the caret highlight toggle, carried from line to line.
bool& BarHighlightOn();

}  // namespace kit
