// The sysop's terminal: the renderer that draws video memory on it, the
// keyboard that turns its key sequences into BIOS key words, the speaker, and
// the screen dump at exit.
#pragma once

namespace pc {

struct MachineSettings;

void InstallTerminal(const MachineSettings& settings);
void ShutdownTerminal();

}  // namespace pc
