// DOS file services over host files: handles, sharing modes honoured between
// processes, DOS names mapped to host paths, find first/next, directories.
#pragma once

namespace pc {

struct MachineSettings;

void InstallDosFiles(const MachineSettings& settings);
void ShutdownDosFiles();

}  // namespace pc
