/*
 * Ends a door and words the errors that end it. FatalError and CarrierLossExit write to the local
 * console and halt with a code, while DoorExitProc, which start-up installs as the runtime's exit
 * procedure, does the clean-up. It writes the board's files back, reports a run-time error, gives
 * up the caller's port and then restores the console. The flags and pointers in the shared
 * DoorState say how far start-up got, so files that were not read and a port that was not opened
 * are skipped.
 */
#include "kit/core/door_exit.h"

#include <signal.h>

#include "comm/com_port.h"
#include "comm/comm_utils.h"
#include "kit/core/board_files.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "modem/hayes_modem.h"
#include "pc/console/console.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/text_io.h"
#include "pc/runtime/typed_file.h"
#include "support/format.h"
#include "support/local_ansi.h"
#include "support/local_only.h"
#include "support/shared_file.h"

namespace kit {
namespace {

constexpr char kBox = '\xC4';

struct ErrorTextEntry {
  uint8_t code;
  const char* text;
};

constexpr ErrorTextEntry kErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

Text Repeat(char c, size_t n) {
  Text t;
  for (size_t i = 0; i < n; ++i) t += c;
  return t;
}

void ReportRuntimeError() {
  PipeColour(7, 0);
  AnsiClearScreen();
  NewLine();
  NewLine();
  NewLine();
  PrintLine("  * VARNOK has trapped a runtime error.");
  NewLine();
  PrintLine("  This is NOT a VARNOK error, VARNOK is just reporting the error so");
  PrintLine("  you may inform the author of the error or take precautions not to");
  PrintLine("  let an error in a door ruine your bbs.");
  NewLine();
  PrintLine("  " + Repeat(kBox, 7) + "[ ERROR INFORMATION ]" + Repeat(kBox, 37));
  ErrorDetailLine(pc::ExitCode());
  PrintLine("  " + Repeat(kBox, 65));
  NewLine();
  // Cleared only now, because the detail line above reads both. Exit procedures that run later
  // then see no error and exit code 0.
  pc::ExitCode() = 0;
  pc::ErrorAddr() = pc::FarPtr();
  NewLine();
}

// The board takes the caller back on plain colours, not on the door's last
// ones (the front screen leaves blinking magenta). Only what fits now: the
// exit must not wait on a caller who reads nothing.
void ResetCallerAttributes(ComPort* port) {
  for (char c : std::string_view("\033[0m")) {
    if (!PortDriver.OutputRoom(port)) return;
    PortDriver.WriteChar(port, uint8_t(c));
  }
}

}  // namespace

// The ranges adjoin: 99 is still a DOS error and 100 already an I/O error. 0 and 250 to 255 belong
// to none.
std::string_view ErrorCategory(uint8_t n) {
  if (n >= 1 && n <= 99) return "DOS ERROR";
  if (n >= 100 && n <= 149) return "I/O ERROR";
  if (n >= 150 && n <= 199) return "CRITICAL ERROR";
  if (n >= 200 && n <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

// A linear search, so the table needs no order. A code without an entry, such as 7, gets the
// fallback text.
std::string_view ErrorText(uint8_t n) {
  for (const ErrorTextEntry& e : kErrorTexts)
    if (e.code == n) return e.text;
  return "Unkown.";
}

void ErrorDetailLine(uint8_t n) {
  pc::FarPtr at = pc::ErrorAddr();
  PrintLine("  " + Text(ErrorCategory(n)) + ": " + Text(ErrorText(n)) + " at " + WordToHex(at.Seg) +
            ":" + WordToHex(at.Ofs));
}

void FatalError(uint8_t code, std::string_view message) {
  LocalOnlyLine("");
  LocalOnlyWrite(message);
  LocalOnlyLine("\a");
  LocalOnlyLine("Error code: " + NumberText(code, 0).Str());
  pc::Halt(code);
}

// Clearing CarrierWatch makes CarrierLost answer false from here on, so the hang-up is not taken
// for a lost caller.
void CloseCallerPort() {
  DoorState& d = Door();
  PortDriver.ClosePort(d.Port);
  d.CarrierWatch = 0;
}

bool CarrierLost() {
  const DoorState& d = Door();
  // The order matters: the port is tested before CarrierPresent is handed it.
  return d.CarrierWatch && d.Port && !CarrierPresent(d.Port);
}

void CarrierLossExit() {
  LocalOnlyLine("No carrier..., Exiting with error level 99.");
  pc::Halt(99);
}

void SignalEnding(int signal) {
  if (signal == SIGHUP) CarrierLossExit();
}

void DoorExitProc() {
  DoorState& d = Door();
  // Unhooked first, so that a run-time error in the steps below, such as a failing write-back,
  // goes on to the previous exit procedure instead of entering this one again.
  pc::ExitProc() = d.SavedExitProc;

  // The minutes are worked out at this moment: 60 allowed, started at 23:50 and ended at 00:10
  // makes 20 elapsed and 40 written back.
  if (d.DropFileRead) WriteDropFileBack(MinutesLeft());
  if (d.BoardConfigRead) WriteBoardConfigBack();

  // A nil address means a plain halt, such as the one with code 99 on carrier loss; it gets no
  // report and keeps its exit code.
  if (d.ReportErrors && !pc::ErrorAddr().IsNil()) ReportRuntimeError();

  // The colour reset is queued before the drain so that it can still go out, and both are skipped
  // once the carrier is gone. The port must stay open until the input is purged.
  if (!d.LocalMode && d.Port) {
    if (d.AnsiOn && CarrierPresent(d.Port)) ResetCallerAttributes(d.Port);
    if (CarrierPresent(d.Port) && !TransmitterEmpty(d.Port)) DrainOutput(d.Port, 10);
    PurgeInput(d.Port);
    CloseCallerPort();
    DisposeModem(d.Modem);
    d.Modem = nullptr;
  }
  pc::TextRec& f = d.LocalAnsiFile;
  // The mode tells whether the file is open; closing one that is not would itself be an I/O error.
  if (f.Mode == pc::kFileInput || f.Mode == pc::kFileOutput || f.Mode == pc::kFileInOut)
    pc::Close(f);
  pc::FileMode() = 2;  // read/write access, compatibility sharing
  // The whole mode counts, so a door in 43/50 lines gets its 25 back.
  if (d.StartMode != pc::console::LastMode()) pc::console::TextMode(d.StartMode);
  pc::console::SetTextAttr(d.StartAttr);
  pc::console::Write("");
  RestoreCursor();
}

}  // namespace kit
