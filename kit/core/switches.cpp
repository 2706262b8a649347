/*
 * Walks the command-line parameters twice, with the drop file and the board configuration read
 * between the walks. Both walks share one loop and store their results in the global DoorState, so
 * what the second walk sets lands on top of what the files left there. A letter that a walk does
 * not handle passes silently, while a parameter that is not a switch ends the program through
 * SwitchError.
 */
#include "kit/core/switches.h"

#include <string>

#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "pc/console/console.h"
#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"
#include "support/format.h"
#include "support/local_only.h"

namespace kit {
namespace {

constexpr char kBox = char(0xC4);

bool IsSwitch(const std::string& p) {
  return p.size() >= 2 && (p[0] == '/' || p[0] == '-');
}

// Needs at least two characters; EachSwitch checks this with IsSwitch before a pass sees the
// parameter.
char SwitchLetter(const std::string& p) {
  char c = p[1];
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// "-Nx": exactly one character after the letter, the node digit. A character
// that is not a digit reads as node 0.
void SelectNode(const std::string& p) {
  // SwitchError does not return, so the conversion below has exactly one character to read: "-N3"
  // has size 3 and selects node 3.
  if (p.size() != 3) SwitchError(Text(), 2);
  Door().NodeNumber = uint8_t(TextToInt(Text(p.substr(2))));
}

void FirstPass(const std::string& p) {
  switch (SwitchLetter(p)) {
    case '?':
      // Ends the program, so control never runs on into the next case.
      ShowSwitchHelp();
    case 'D':
      pc::console::SetDirectVideo(false);
      break;
    case 'N':
      SelectNode(p);
      break;
    case 'Q':
      Door().QuietMode = 1;
      break;
    default:
      break;
  }
}

void SecondPass(const std::string& p) {
  DoorState& d = Door();
  switch (SwitchLetter(p)) {
    case 'A':
      d.AnsiOn = 0;
      break;
    case 'C':
      d.CarrierWatch = 0;
      break;
    case 'L':
      d.LocalMode = 1;
      break;
    case 'T':
      d.TimeLimitOn = 0;
      break;
    case 'I':
      d.InternalAnsi = 1;
      UseInternalAnsi();
      break;
    default:
      break;
  }
}

template <typename Act>
void EachSwitch(Act act) {
  // Parameters before FirstSwitch are neither checked nor acted on, which lets a door raise it and
  // keep leading parameters for itself.
  int last = pc::ParamCount();
  for (int i = Door().FirstSwitch; i <= last; ++i) {
    std::string p = pc::ParamStr(i);
    // A lone "/" or a plain word fails here. The first pass makes the same check, so a malformed
    // parameter stops the door before the board's files are read.
    if (!IsSwitch(p)) SwitchError(Text(), 1);
    act(p);
  }
}

}  // namespace

void ParseSwitches() {
  EachSwitch(FirstPass);
  SetBoardPath();
  ReadDropFile();
  ReadBoardConfig();
  EachSwitch(SecondPass);
}

void ShowSwitchHelp() {
  auto WriteLine = LocalOnlyLine;
  WriteLine("");
  WriteLine(" Valid command line switches for all doors written with VARNOK Version 2.67");
  WriteLine("");
  WriteLine(" -A  Force no ANSI color switch");
  WriteLine(" -C  Force no carrier checking switch");
  WriteLine(" -D  Force no direct screen writes switch");
  WriteLine(" -L  Force local mode switch");
  WriteLine(" -I  Force internal ansi emulation switch");
  WriteLine(" -N  Node number switch");
  WriteLine(" -T  Time limit override switch");
  WriteLine(" -Q  Local quiet mode switch");
  WriteLine(" -?  This help screen switch");
  WriteLine("");
  WriteLine(" " + std::string(25, kBox) + "[ VARNOK kit by Mira Solvik ]" + std::string(24, kBox));
  pc::Halt(0);
}

void SwitchError(const Text& message, uint8_t code) {
  auto Write = LocalOnlyWrite;
  auto WriteLine = LocalOnlyLine;
  WriteLine("");
  WriteLine("VARNOK 2.67: Abnormal termination.");
  Write("ERROR #" + std::to_string(code) + " ");
  // A message, when given, completes the "ERROR #" line; the code's own text then follows.
  if (!message.empty()) WriteLine(message);
  switch (code) {
    case 1:
      WriteLine("Unknown or incorrect argument on command line.");
      break;
    case 2:
      WriteLine("Invalid or missing value in -N:x. \"x\" should be 0..9");
      break;
    case 3:
      WriteLine("Invalid or missing value in -N:x. \"x\" should be 1..9");
      break;
    default:
      break;
  }
  WriteLine("");
  WriteLine("Use /? or -? for help with command line switches...");
  WriteLine("");
  pc::Halt(code);
}

}  // namespace kit
