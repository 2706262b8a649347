/*
 * Gives Boot and Shutdown their DOS file hooks, which do nothing.
 */
#include "pc/dos_files.h"

namespace pc {

void InstallDosFiles(const MachineSettings&) {}
void ShutdownDosFiles() {}

}  // namespace pc
