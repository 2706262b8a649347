/*
 * Both serial entry points do nothing; the settings passed in are ignored.
 */
#include "pc/serial.h"

namespace pc {

void InstallSerial(const MachineSettings&) {}
void ShutdownSerial() {}

}  // namespace pc
