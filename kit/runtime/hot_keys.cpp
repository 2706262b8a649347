#include "kit/runtime/hot_keys.h"

#include "kit/runtime/dos_shell.h"

#include <algorithm>
#include <random>

#include "comm/tick_timer.h"
#include "kit/core/board_files.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/chat.h"
#include "kit/runtime/dos_shell.h"
#include "kit/runtime/file_display.h"
#include "kit/runtime/key_input.h"
#include "kit/runtime/status_bar.h"
#include "pc/console/console.h"
#include "pc/runtime/runtime.h"
#include "support/format.h"
#include "support/local_ansi.h"

namespace kit {
namespace {

namespace con = pc::console;

constexpr uint16_t kTopLevel = 255;
constexpr int16_t kMostMinutes = 999;
constexpr uint8_t kVipMarkColour = 138;   // blinking light green
constexpr uint8_t kKillMarkColour = 140;  // blinking light red
// With the leading space and two brackets, the field takes 79 of the 80 columns and starts at
// column 3, where EditFileName puts the cursor.
constexpr uint8_t kFileNameRoom = 76;

// BarPage keeps its last number while the bar is hidden, so BarShown has to be tested too.
bool PageShown(uint8_t n) {
  return Door().BarShown && Door().BarPage == n;
}

// Puts a changed value into the bar when its page is on screen.
void BarValue(uint8_t page, uint8_t column, uint8_t row, const Text& text) {
  if (PageShown(page))
    BarPutText(Door().BarHighlightColour, Door().BarBackColour, column, row, text);
}

void BarMark(uint8_t page, uint8_t column, uint8_t row, bool set, uint8_t colour) {
  DoorState& d = Door();
  if (!PageShown(page)) return;
  if (set) {
    BarPutText(colour, d.BarBackColour, column, row, "\x04");
  } else {
    BarPutText(d.BarTextColour, d.BarBackColour, column, row, " ");
  }
}

// From 253 a step of 5 stops at 255; from 3 a step of -5 becomes 65534 and is set to 0.
void ChangeLevel(int delta) {
  uint16_t level = pcedoor::SecurityLevel.Get();
  if (delta > 0) {
    level = uint16_t(std::min<int>(level + delta, kTopLevel));
  } else {
    // Unsigned: a level below 5 wraps above 255 and so ends at 0.
    level = uint16_t(level + delta);
    if (level > kTopLevel) level = 0;
  }
  pcedoor::SecurityLevel.Set(level);
  BarValue(2, 7, 1, NumberText(level, 3));
  ShortBeep();
}

void ChangeMinutes(int delta) {
  DoorState& d = Door();
  // Each way has only its own bound: a drop file's allowance above 999 goes
  // down from where it is, and up only to 999.
  int minutes = d.MinutesAllowed + delta;
  minutes = delta > 0 ? std::min(minutes, int(kMostMinutes)) : std::max(minutes, 0);
  d.MinutesAllowed = int16_t(minutes);
  BarValue(2, 7, 2, NumberText(MinutesLeft(), 3));
  ShortBeep();
}

void ToggleVip() {
  bool set = !pcedoor::Vip.Get();
  pcedoor::Vip.Set(set);
  BarMark(1, 78, 1, set, kVipMarkColour);
  ShortBeep();
}

// A rising sweep when the mark comes off, a falling one when it goes on.
void ToggleKill() {
  bool set = !pcedoor::KillUser.Get();
  pcedoor::KillUser.Set(set);
  // The 2001 steps of 1 ms hold up the wait for about two seconds, and the mark on the bar changes
  // only afterwards.
  for (int step = 0; step <= 2000; ++step) {
    con::Sound(set ? 4000 - step : 2000 + step);
    WaitMs(1);
  }
  con::NoSound();
  BarMark(2, 62, 2, set, kKillMarkColour);
}

// Gives 0 to n - 1, so n must be at least 1. The source is seeded once, at the first call.
int Random(int n) {
  static std::minstd_rand source(std::random_device{}());
  return std::uniform_int_distribution<int>(0, n - 1)(source);
}

// Sends 8 to 22 characters with codes 33 to 254, so ESC (27) is never among them.
void SendGarbage() {
  int n = 8 + Random(15);
  for (int i = 0; i < n; ++i) {
    char c = char(33 + Random(222));
    Print(Text(std::string_view(&c, 1)));
  }
}

// The caller goes back to the board with the line up.
[[noreturn]] void QuitDoor() {
  PipeColour(15, 0);
  AnsiClearScreen();
  PrintLine("\a");
  PrintLine("The Sysop is throwing you out of the door!");
  PrintLine("Standby as control returns to " + express_cfg::BoardName.Get());
  for (int i = 5; i >= 1; --i) {
    Print(NumberText(i, 0) + " ");
    WaitMs(200);
  }
  Print("Poff!");
  // The farewell may still be queued, and Halt would cut it off. Unlike EndCall, this path does
  // not hang up, and it exits with code 1 rather than 0.
  LetOutputReachTheCaller();
  pc::Halt(1);
}

[[noreturn]] void Lockout() {
  // Set before the screen is shown, because EndCall does not return.
  pcedoor::SecurityLevel.Set(0);
  DisplayFile(express_cfg::DisplayDirectory.Get() + "LOCKOUT", false);
  EndCall();
}

// The name typed on the bar's second line; ESC gives an empty one.
Text EditFileName() {
  DoorState& d = Door();
  con::SetTextAttr(BarAttr(d.BarHighlightColour, d.BarBackColour));
  BiosGotoXY(3, 2);
  Text name;
  // These reads bypass WaitKey, so hot keys do not act while the name is typed.
  for (;;) {
    // Raw: the two bytes of an extended key come one by one, the 0 ignored
    // below and the scan code taken like a character.
    uint8_t c = ReadRawLocalKey();
    if (c >= 32 && c <= 154) {
      if (name.size() < kFileNameRoom) {
        name += char(c);
        con::WriteChar(c);
      }
    } else if (c == 8) {
      if (name.size() > 0) {
        name.Delete(name.size(), 1);
        // Steps back, puts the field's dot over the erased character and steps back again.
        con::Write("\b\xfa\b");
      }
    } else if (c == key::kEsc) {
      return Text();
    } else if (c == 13) {
      return name;
    }
  }
}

}  // namespace

void ShortBeep() {
  con::Sound(200);
  WaitMs(5);
  con::NoSound();
}

void AskAndShowFile() {
  DoorState& d = Door();
  bool bar_was_shown = d.BarShown;
  Text dots;
  for (uint8_t i = 0; i < kFileNameRoom; ++i) dots += '\xFA';
  ShowBar(" " + CentreText("[ ^Enter path + filename to display or Esc to quit^ ]", 80, '\xC4'),
          " [^" + dots + "^]");

  // Read after ShowBar, since bringing up a hidden bar changes the window, and with it the row
  // numbers that GotoXY uses below.
  int column = con::WhereX(), row = con::WhereY();
  uint8_t attr = con::TextAttr();
  Text name = EditFileName();
  con::GotoXY(column, row);
  con::SetTextAttr(attr);
  // The bar as it was: its page again, or hidden when it was.
  ShowBarPage(bar_was_shown ? d.BarPage : 10);

  // The name must exist as typed; the .ANS and .ASC endings that DisplayFile can add are not tried
  // here.
  if (FileFound(name)) {
    NewLine();
    DisplayFile(name, true);
  }
}

bool HandleSysopKey(uint8_t& key) {
  // The codes run without a gap from 0xBB to 0xC4, so F3 (0xBD) gives page 3 and F10 gives page
  // 10, which hides the bar.
  if (key >= key::kF1 && key <= key::kF10) {
    ShowBarPage(uint8_t(key - key::kF1 + 1));
    return true;
  }
  // Without Shift these keys go to the door. A shifted key not listed here still reaches the Alt
  // keys below.
  if (ShiftHeld()) {
    switch (key) {
      case key::kIns:
        ToggleVip();
        return true;
      case key::kDel:
        ToggleKill();
        return true;
      case key::kHome:
        Print("\a");
        return true;
      case key::kEnd:
        ToggleScreenLines();
        return true;
      case key::kPgUp:
        ChangeLevel(5);
        return true;
      case key::kPgDn:
        ChangeLevel(-5);
        return true;
      case key::kUp:
        ChangeMinutes(1);
        return true;
      case key::kDown:
        ChangeMinutes(-1);
        return true;
      case key::kRight:
        ChangeMinutes(5);
        return true;
      case key::kLeft:
        ChangeMinutes(-5);
        return true;
      default:
        break;
    }
  }
  switch (key) {
    case key::kAltC:
      Chat();
      return true;
    // QuitDoor, EndCall and Lockout do not return, so these cases cannot run on into the next.
    case key::kAltQ:
      QuitDoor();
    case key::kAltH:
      EndCall();
    case key::kAltG:
      SendGarbage();
      return true;
    case key::kAltT:
      AskAndShowFile();
      return true;
    case key::kAltS:
      AnsiClearScreen();
      return true;
    case key::kAltJ:
      ShellToDos();
      return true;
    case key::kAltL:
      Lockout();
    default:
      return false;
  }
}

void InstallSysopKeys() {
  SetSysopKeyHandler(HandleSysopKey);
}

}  // namespace kit
