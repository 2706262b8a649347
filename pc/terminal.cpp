/*
 * Both hooks are empty, so calling them changes nothing.
 */
#include "pc/terminal.h"

namespace pc {

void InstallTerminal(const MachineSettings&) {}
void ShutdownTerminal() {}

}  // namespace pc
