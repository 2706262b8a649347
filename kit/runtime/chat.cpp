/*
 * Brackets a key echo loop between the CHATSTART and CHATEND screens; the KeyFromCaller flag left
 * by GetKey picks the colour of each echo.
 */
#include "kit/runtime/chat.h"

#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/file_display.h"
#include "kit/runtime/key_input.h"

namespace kit {

void Chat() {
  DisplayFile(express_cfg::DisplayDirectory.Get() + "CHATSTART", false);
  uint8_t key;
  do {
    // GetKey keeps the call supervised and the other hot keys working.
    key = GetKey();
    // Steps left and blanks the cell; the backspace echoed below then steps left onto it again.
    if (key == 8) {
      Print("\033[1D ");
    } else if (key == 13) {
      NewLine();
    }
    Text echo = Door().KeyFromCaller ? express_cfg::CallerChatColour.Get()
                                     : express_cfg::SysopChatColour.Get();
    echo += char(key);
    Print(echo);
  } while (key != key::kEsc);
  DisplayFile(express_cfg::DisplayDirectory.Get() + "CHATEND", false);
}

}  // namespace kit
