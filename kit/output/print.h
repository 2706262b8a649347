// The one output path to the caller and the local screen, and the small ANSI
// helpers built on it.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

void Print(Text s);
void PrintLine(Text s);
void NewLine();
void LocalWrite(Text& s);
void UseInternalAnsi();

void AnsiClearScreen();
void AnsiSaveCursor();
void AnsiRestoreCursor();
void AnsiGotoXY(uint8_t column, uint8_t row);
void AnsiForeground(uint8_t colour);
void AnsiBackground(uint8_t colour);
void PipeColour(uint8_t foreground, uint8_t background);
Text TwoDigits(uint8_t n);

}  // namespace kit
