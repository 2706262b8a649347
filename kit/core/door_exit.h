// How the kit ends a door: its exit procedure, the run-time error report in
// its own words, fatal start-up errors and the end on carrier loss.
#pragma once
#include <cstdint>
#include <string_view>

#include "support/text.h"

namespace kit {

void DoorExitProc();
void ErrorDetailLine(uint8_t n);
// The category and text of run-time error n.
std::string_view ErrorCategory(uint8_t n);
std::string_view ErrorText(uint8_t n);
[[noreturn]] void FatalError(uint8_t code, std::string_view message);
void CloseCallerPort();
// The caller's carrier is watched and gone. Without an open port (before
// start-up has opened it) there is nothing to lose.
bool CarrierLost();
// "No carrier..., Exiting with error level 99." on the local console, then exit code 99.
[[noreturn]] void CarrierLossExit();
// The kit's words for a host's signal that ends the door: a hang-up (SIGHUP)
// ends it as a carrier loss does; the runtime halts on the others.
void SignalEnding(int signal);

}  // namespace kit
