/*
 * Carries every Print to the local screen and, outside local mode, on to the caller's port. Print
 * and PrintLine take their text by value, so Send can translate it in place without changing the
 * caller's variable. The cursor and colour helpers only build sequences and pass them to Print.
 */
#include "kit/output/print.h"

#include "comm/com_port.h"
#include "kit/core/door_exit.h"
#include "kit/core/door_state.h"
#include "kit/output/colour_codes.h"
#include "kit/output/macros.h"
#include "kit/runtime/key_input.h"
#include "pc/core/cpu.h"
#include "pc/runtime/text_io.h"
#include "support/format.h"
#include "support/local_ansi.h"

namespace kit {
namespace {

constexpr uint8_t kBel = 7;

// Translation, echo and sending, shared by Print and PrintLine.
void Send(Text& s, bool line_end) {
  DoorState& d = Door();
  if (CarrierLost()) CarrierLossExit();
  // The order decides what a macro value may contain: its pipe codes stay as typed, but its @X
  // codes are still translated.
  if (d.PipeCodesOn && s.Contains('|')) TranslatePipeCodes(s);
  if (d.MacrosOn && s.Contains('@')) ExpandMacros(s);
  if (d.ColourCodesOn && s.Contains('@')) TranslateColourCodes(s);
  if (line_end) s += "\r\n";
  LocalWrite(s);
  if (!d.LocalMode)
    for (size_t i = 0; i < s.size(); ++i) SendChar(s.Byte(i));
}

}  // namespace

void Print(Text s) {
  Send(s, false);
}
void PrintLine(Text s) {
  Send(s, true);
}
void NewLine() {
  Print("\r\n");
}

void LocalWrite(Text& s) {
  DoorState& d = Door();
  if (d.QuietMode) {
    // Runs backwards so that a deletion never shifts a byte not yet checked. Byte counts from 0,
    // Delete from 1.
    for (size_t i = s.size(); i >= 1; --i)
      if (s.Byte(i - 1) == kBel) s.Delete(i, 1);
  }
  if (d.LocalOutputMode == 0) {
    LocalAnsiWrite(s);
  } else if (d.LocalOutputMode == 1) {
    for (size_t i = 0; i < s.size(); ++i) {
      pc::Registers r;
      r.SetAL(s.Byte(i));
      // DOS fast console output takes one character in AL per call.
      pc::Intr(0x29, r);
    }
  }
}

void UseInternalAnsi() {
  DoorState& d = Door();
  d.LocalOutputMode = 0;
  pc::TextRec& f = d.LocalAnsiFile;
  // A record that is not open is left alone.
  if (f.Mode == pc::kFileInput || f.Mode == pc::kFileOutput || f.Mode == pc::kFileInOut)
    pc::Close(f);
}

// ANSI.SYS and the BBS terminals home the cursor on a clear, VT-style
// terminals do not: the explicit home makes every caller's screen the same.
void AnsiClearScreen() {
  Print("\033[2J\033[H");
}
void AnsiSaveCursor() {
  Print("\033[s");
}
void AnsiRestoreCursor() {
  Print("\033[u");
}

void AnsiGotoXY(uint8_t column, uint8_t row) {
  // The sequence takes the row first: column 10, row 5 gives "5;10H".
  Print("\033[" + NumberText(row, 0) + ";" + NumberText(column, 0) + "H");
}

void AnsiForeground(uint8_t colour) {
  if (Door().AnsiOn) Print(SgrForeground(colour) + "m");
}

void AnsiBackground(uint8_t colour) {
  if (Door().AnsiOn) Print(SgrBackground(colour) + "m");
}

void PipeColour(uint8_t foreground, uint8_t background) {
  DoorState& d = Door();
  if (!d.AnsiOn) return;
  uint8_t saved = d.PipeCodesOn;
  // Forced on so the codes translate even if the door turned them off. Foreground 7 on background
  // 1 prints "|07|41".
  d.PipeCodesOn = 1;
  Print("|" + TwoDigits(foreground) + "|" + TwoDigits(uint8_t(background + 40)));
  d.PipeCodesOn = saved;
}

Text TwoDigits(uint8_t n) {
  Text t = NumberText(n, 0);
  return t.size() == 1 ? "0" + t : t;
}

}  // namespace kit
