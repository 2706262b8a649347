// The local screen: a small ANSI terminal that shows the caller's output on
// the console's text window, and the console helpers around it (cursor
// shape, BIOS cursor positioning, the Shift test, the bell, file existence).
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// Feeds every character of `s`, in order, to the ANSI state machine.
void LocalAnsiWrite(const Text& s);
void LocalAnsiWriteChar(uint8_t ch);
// Forgets any sequence in progress (the SGR state and saved cursor stay).
void ResetAnsiWriter();

// "B" block, "U" underline, "H" half block, "N" none; other letters do nothing.
// Every shape but "N" is remembered for RestoreCursor.
void SetCursorShape(char letter);
void HideCursor();
void RestoreCursor();
// Absolute screen position (1-based), outside any text window.
void BiosGotoXY(uint8_t column, uint8_t row);
bool ShiftHeld();
// 400 Hz for 150 ms, 300 Hz for 100 ms, then the speaker off.
void LocalBell();
// A file of that name exists (as given, relative to the current directory).
bool FileFound(const Text& name);
// A directory of that name exists.
bool DirectoryFound(const Text& name);

}  // namespace kit
