// DOS file services over host files: handles, sharing modes honoured between
// processes, DOS names mapped to host paths, find first/next, directories.
// The int 21h functions registered here are served by pc/dos/handles.h,
// pc/dos/names.h and pc/dos/find.h.
#pragma once
#include <cstdint>

#include "pc/core/memory.h"

namespace pc {

struct MachineSettings;

void InstallDosFiles(const MachineSettings& settings);
void ShutdownDosFiles();

// The disk transfer area (int 21h 1Ah / 2Fh) of the current process; its
// PSP:0080h until it sets one. Each process has its own.
FarPtr& CurrentDta();
// A process has ended: its DTA is forgotten.
void ForgetDta(uint16_t psp);
// The code of the last failed file call (int 21h 59h).
uint16_t LastDosError();

}  // namespace pc
