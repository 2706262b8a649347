// The serial side of the machine: the two 8259s, the UARTs of COM1..COM8 and
// the host lines their wires are joined to.
#pragma once

namespace pc {

struct MachineSettings;

void InstallSerial(const MachineSettings& settings);
void ShutdownSerial();

}  // namespace pc
