// The sysop's chat with the caller (Alt-C): both sides type, each in the
// board's colour for that side, on both screens, until either presses ESC.
#pragma once

namespace kit {

void Chat();

}  // namespace kit
