#include "kit/output/print.h"

// Placeholder until the output path lands.
namespace kit {

void Print(Text) {}
void PrintLine(Text) {}
void NewLine() {}
void LocalWrite(Text&) {}
void UseInternalAnsi() {}
void AnsiClearScreen() {}
void AnsiSaveCursor() {}
void AnsiRestoreCursor() {}
void AnsiGotoXY(uint8_t, uint8_t) {}
void AnsiForeground(uint8_t) {}
void AnsiBackground(uint8_t) {}
void PipeColour(uint8_t, uint8_t) {}
Text TwoDigits(uint8_t) { return Text(); }

}  // namespace kit
