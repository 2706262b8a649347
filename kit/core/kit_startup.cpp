#include "kit/core/kit_startup.h"

#include "comm/com_port.h"
#include "comm/fossil_driver.h"
#include "exec/environment.h"
#include "kit/runtime/hot_keys.h"
#include "kit/runtime/key_input.h"
#include "support/local_ansi.h"

namespace kit {

void StartKitUnits() {
  // Utilities, port table, FOSSIL, UART driver, timers, port operations,
  // the program executor, the local ANSI writer, the kit's own flags.
  StartSerialLayer(InitFossilDriver);
  ResetExecutor();
  ResetAnsiWriter();
  KeyInputStartup();
  InstallSysopKeys();
}

}  // namespace kit
