// Texts for the sysop only (the help screen, switch errors, fatal start-up
// errors, the carrier-loss line): written on the local console, and, when no
// terminal shows the console, also on standard error as plain lines (UTF-8,
// control characters left out), so that a board's log keeps them.
#pragma once
#include <string_view>

namespace kit {

void LocalOnlyWrite(std::string_view text);
void LocalOnlyLine(std::string_view text);

}  // namespace kit
