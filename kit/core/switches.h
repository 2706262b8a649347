// The command-line switches every door built on the kit accepts. They are
// read in two passes around the reading of the board's files, so that the
// second pass (-A, -C, -L, -T, -I) overrides what the drop file says.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// Pass 1 (-?, -D, -N, -Q), the board directory, ReadDropFile and
// ReadBoardConfig, then pass 2. Ends the program on -? (exit code 0) and on a
// malformed parameter (SwitchError).
void ParseSwitches();

// The help screen on the local console; ends the program with exit code 0.
[[noreturn]] void ShowSwitchHelp();

// Reports a command-line error on the local console and ends the program with
// `code` as its exit code. The kit passes an empty message; codes 1 to 3 have
// a text of their own.
[[noreturn]] void SwitchError(const Text& message, uint8_t code);

}  // namespace kit
