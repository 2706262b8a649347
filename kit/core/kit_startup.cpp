#include "kit/core/kit_startup.h"

#include "comm/com_port.h"
#include "kit/runtime/key_input.h"
#include "support/local_ansi.h"

namespace kit {

void StartKitUnits() {
  // Utilities, port table, FOSSIL, UART driver, timers, port operations.
  StartSerialLayer();
  ResetAnsiWriter();
  KeyInputStartup();
}

}  // namespace kit
