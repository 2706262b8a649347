/*
 * Draws a two-line status bar on the local screen and keeps the door's window below it.
 * ShowBarPage has BarPageLines build the text, ShowBar draws it, and BarPutText then lays single
 * marks or values over it. Drawing opens the window to the full screen for a moment, with the
 * cursor and colour kept in one shared record and put back at the end. Cursor rows count from the
 * top of the window, so showing or hiding the bar also shifts the saved row by two.
 */
#include "kit/runtime/status_bar.h"

#include <algorithm>

#include "kit/core/board_files.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "pc/console/console.h"
#include "pc/core/cpu.h"
#include "pc/dos/memory.h"
#include "pc/runtime/program_global.h"
#include "support/format.h"
#include "support/local_ansi.h"

namespace kit {
namespace {

namespace con = pc::console;

// The bar's globals, in the program block like every kit global.
struct BarState {
  // There is one set of saved values, so a second SaveCursor before PutBackCursor would overwrite
  // the door's position.
  int16_t SavedColumn = 1, SavedRow = 1;
  uint8_t SavedAttr = 7;
  bool HighlightOn = false;
};

BarState& Bar() {
  return pc::ProgramGlobal<BarState>();
}

void SaveCursor() {
  BarState& s = Bar();
  s.SavedColumn = int16_t(con::WhereX());
  s.SavedRow = int16_t(con::WhereY());
  s.SavedAttr = con::TextAttr();
  HideCursor();
}

void PutBackCursor() {
  BarState& s = Bar();
  // The position counts from the window's corner, so the door's window must be in force again
  // before this runs.
  con::GotoXY(s.SavedColumn, s.SavedRow);
  con::SetTextAttr(s.SavedAttr);
  RestoreCursor();
}

// Writes a bar line at the cursor, carets toggling the highlight, then clears
// to column 80.
// A line longer than the screen is cut at column 80 rather than wrapped
// into the door's window.
void DrawBarLine(const Text& line) {
  DoorState& d = Door();
  int column = 1;
  for (size_t i = 0; i < line.size(); ++i) {
    // A caret is not printed and takes no column. The flag is not reset between lines, so carets
    // must come in pairs or the highlight runs on into the next line.
    if (line[i] == '^') {
      uint8_t fg = Bar().HighlightOn ? d.BarTextColour : d.BarHighlightColour;
      Bar().HighlightOn = !Bar().HighlightOn;
      con::SetTextAttr(BarAttr(fg, d.BarBackColour));
    } else if (column <= 80) {
      con::WriteChar(line.Byte(i));
      ++column;
    }
  }
  // After 80 characters the column is 81 and the cursor may already be on the next row, which
  // ClrEol would then clear.
  if (column <= 80) con::ClrEol();
}

Text Bracket(char c, size_t n) {
  Text t;
  for (size_t i = 0; i < n; ++i) t += c;
  return t;
}

Text Field(const Text& text, uint8_t width) {
  return PadText(text, width, ' ');
}
Text Num(int32_t value, uint8_t width) {
  return NumberText(value, width);
}

}  // namespace

// For example, text colour 138 on background 1 gives 0x0A + 0x10 + 0x80 = 0x9A.
uint8_t BarAttr(uint8_t fg, uint8_t bg) {
  // A text colour with bit 7 set blinks; only the background's low three bits count.
  return uint8_t((fg & 0x0F) | ((bg & 0x07) << 4) | (fg & 0x80));
}

bool& BarHighlightOn() {
  return Bar().HighlightOn;
}

void ShowBar(const Text& line1, const Text& line2) {
  DoorState& d = Door();
  SaveCursor();
  // The bar is drawn outside the door's window, which must not scroll it.
  con::WindowRect window = con::GetWindow();
  con::Window(1, 1, con::ScreenColumns(), con::ScreenRows());
  con::SetTextAttr(BarAttr(d.BarTextColour, d.BarBackColour));
  con::GotoXY(1, 1);
  DrawBarLine(line1);
  con::GotoXY(1, 2);
  DrawBarLine(line2);
  con::Window(window.Left, window.Top, window.Right, window.Bottom);
  // Done only when the bar was hidden: screen row 10 becomes row 8 of a window that starts at row
  // 3, so the cursor stays in place. Repeating it for a visible bar would move the cursor up each
  // time.
  if (!d.BarShown) {
    con::Window(1, 3, 80, con::ScreenRows());
    // A cursor on the bar's rows goes to the window's first row.
    Bar().SavedRow = int16_t(std::max(1, Bar().SavedRow - 2));
    d.BarShown = 1;
  }
  PutBackCursor();
}

void HideBar() {
  DoorState& d = Door();
  if (!d.BarShown) return;
  SaveCursor();
  con::Window(1, 1, 80, con::ScreenRows());
  // The bar's rows are cleared in the door's own colours, so no strip of the bar's background
  // stays behind.
  con::SetTextAttr(Bar().SavedAttr);
  for (int row = 1; row <= 2; ++row) {
    con::GotoXY(1, row);
    con::ClrEol();
  }
  // Undoes the shift made by ShowBar: row 8 of the smaller window is row 10 of the full one.
  Bar().SavedRow = int16_t(Bar().SavedRow + 2);
  d.BarShown = 0;
  PutBackCursor();
}

void BarPutText(uint8_t fg, uint8_t bg, uint8_t column, uint8_t row, const Text& text) {
  DoorState& d = Door();
  // A position outside the two bar rows or the 80 columns draws nothing.
  if (row < 1 || row > 2 || column < 1 || column > 80) return;
  // On background 7 the text becomes black, blinking if its colour was above 128. On other
  // backgrounds it becomes white on black, keeping brightness and blinking: 138 and 140 both turn
  // into 143.
  if (d.Monochrome) {
    if (bg == 7) {
      fg = fg > 128 ? 128 : 0;
    } else {
      bg = 0;
      if (fg <= 6)
        fg = 7;
      else if (fg >= 8 && fg <= 14)
        fg = 15;
      else if (fg >= 128 && fg <= 134)
        fg = 135;
      else if (fg >= 136 && fg <= 142)
        fg = 143;
    }
  }
  SaveCursor();
  con::WindowRect window = con::GetWindow();
  con::Window(1, 1, con::ScreenColumns(), con::ScreenRows());
  con::SetTextAttr(BarAttr(fg, bg));
  con::GotoXY(column, row);
  // Cut at column 80: the bar never wraps into the door's window.
  for (size_t i = 0; i < text.size() && column + i <= 80; ++i) con::WriteChar(text.Byte(i));
  con::Window(window.Left, window.Top, window.Right, window.Bottom);
  PutBackCursor();
}

// The field widths fix where later updates land, so changing a label or width means changing the
// columns used by ShowBarPage and the hot keys. A page number outside 1 to 9 leaves both lines as
// they were.
void BarPageLines(uint8_t n, Text& line1, Text& line2) {
  DoorState& d = Door();
  switch (n) {
    case 1:
      // Carets not counted, 7 + 30 + 2 + 30 + 8 columns come before the blank in the Vip brackets,
      // which puts it at column 78.
      line1 = " User [^" + Field(pcedoor::CallerName.Get(), 30) + "^][^" +
              Field(pcedoor::CallerLocation.Get(), 30) + "^]  Vip [ ]";
      line2 = " Comment [^" + Field(pcedoor::SysopComment.Get(), 45) + "^]  Help F5-F8   Chat [ ]";
      break;
    case 2:
      // The level starts at column 7, where ChangeLevel rewrites it. Bytes are shown in whole
      // millions, rounded down: 1999999 shows as 1.
      line1 = " LvL [^" + Num(pcedoor::SecurityLevel.Get(), 3) + "^] UL(#/Mb) [^" +
              Num(pcedoor::Uploads.Get(), 5) + "^/^" +
              Num(pcedoor::BytesUploaded.Get() / 1000000, 5) + "^] Posted  [^" +
              Num(pcedoor::MessagesPosted.Get(), 5) + "^] Calls [^" +
              Num(pcedoor::NumberOfCalls.Get(), 5) + "^]";
      // ChangeMinutes rewrites the minutes at column 7, and the Kill User mark goes to column 62.
      line2 = " Min [^" + Num(MinutesLeft(), 3) + "^] DL(#/Mb) [^" +
              Num(pcedoor::Downloads.Get(), 5) + "^/^" +
              Num(pcedoor::BytesDownloaded.Get() / 1000000, 5) + "^] Recived [^" +
              Num(pcedoor::MessagesReceived.Get(), 5) + "^] Kill User [ ]";
      break;
    case 3:
      line1 = " UL Week [^" + Num(pcedoor::WeekBytesUploaded.Get(), 11) + "^]      UL Month [^" +
              Num(pcedoor::MonthBytesUploaded.Get(), 11) + "^]      Byte Cred [^" +
              Num(pcedoor::ByteCredits.Get(), 11) + "^]";
      // The file credits are read as a signed 16-bit number, so 65535 would show as -1.
      line2 = " DL Week [^" + Num(pcedoor::WeekBytesDownloaded.Get(), 11) + "^]      DL Month [^" +
              Num(pcedoor::MonthBytesDownloaded.Get(), 11) + "^]      File Cred [^" +
              Num(int16_t(pcedoor::FileCredits.Get()), 11) + "^]";
      break;
    case 4:
      line1 = " Baud rate  [^" + Num(pcedoor::ConnectionSpeed.Get(), 5) + "^] Top UL CPS [^" +
              Num(pcedoor::TopUploadCps.Get(), 4) + "^] Lastdate [^" + pcedoor::LastCallDate.Get() +
              "^] First date [^" + pcedoor::FirstCallDate.Get() + "^]";
      line2 = " Lock rate [^" + Num(pcedoor::LockedSpeed.Get(), 6) + "^] Top DL CPS [^" +
              Num(pcedoor::TopDownloadCps.Get(), 4) + "^] Lasttime [^" +
              pcedoor::LastCallTime.Get() + "^] Birthdate  [^" + pcedoor::BirthDate.Get() + "^]";
      break;
    case 5:
      line1 =
          " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean "
          "[^S^]creen";
      line2 = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
      break;
    case 6:
      // Codes 0x18 to 0x1B are the up, down, right and left arrows of the PC character set.
      line1 =
          " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page "
          "Up^]";
      line2 =
          "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page "
          "Down^]";
      break;
    case 7:
      line1 = " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)";
      line2 = "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode";
      break;
    case 8:
      line1 =
          " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn "
          "Keys";
      line2 = " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar";
      break;
    case 9:
      line1 = d.BarTitle;
      line2 = Bracket('\xC4', 2) + " [ ^VARNOK^ door kit v2.67 - doors that stay up ] " +
              Bracket('\xC4', 2);
      break;
  }
}

void ShowBarPage(uint8_t n) {
  DoorState& d = Door();
  if (n < 1 || n > 10) return;
  // Returns before BarPage is set, so the last real page is remembered while the bar is hidden.
  if (n == 10) {
    HideBar();
    return;
  }
  Text line1, line2;
  BarPageLines(n, line1, line2);
  ShowBar(line1, line2);
  // The page text leaves the mark positions blank, so marks are added after ShowBar; drawn earlier
  // they would be overwritten.
  if (n == 1) {
    if (pcedoor::Vip.Get()) BarPutText(138, d.BarBackColour, 78, 1, "\x04");
    if (pcedoor::ChatRequested.Get()) BarPutText(140, d.BarBackColour, 78, 2, "\x04");
  } else if (n == 2) {
    if (pcedoor::KillUser.Get()) BarPutText(140, d.BarBackColour, 62, 2, "\x04");
  }
  d.BarPage = n;
}

bool HasEgaOrBetter() {
  pc::Registers r;
  r.AX = 0x1200;
  r.BX = 0x0010;
  // An EGA or later BIOS answers this call in CX; an older one leaves CX alone, so an unchanged
  // 0xFFFF means no EGA.
  r.CX = 0xFFFF;
  pc::Intr(0x10, r);
  return r.CX != 0xFFFF;
}

void ToggleScreenLines() {
  DoorState& d = Door();
  uint8_t attr = con::TextAttr();
  // A tall screen, or an adapter without EGA, goes to the normal mode instead.
  if (HasEgaOrBetter() && !d.TallScreen) {
    con::TextMode(con::kColourMode | con::kFont8x8);
    d.TallScreen = 1;
  } else {
    con::TextMode(d.Monochrome ? con::kMonoMode : con::kColourMode);
    d.TallScreen = 0;
  }
  con::SetTextAttr(attr);
  if (d.BarShown) {
    // Set before the redraw, because BarShown is already 1 and ShowBar will only put back the
    // window it finds. ScreenRows() is read after the mode change, to get the new height.
    con::Window(1, 3, 80, con::ScreenRows());
    ShowBarPage(d.BarPage);
  } else {
    con::Window(1, 1, 80, con::ScreenRows());
  }
}

}  // namespace kit
