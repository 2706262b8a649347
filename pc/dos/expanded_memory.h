// The resident memory drivers of the machine, each present with its size by
// a setting (DOORPC_EMS, DOORPC_XMS, in KiB):
// - EMS: the expanded-memory manager on int 67h with its device "EMMXXXX0",
//   16 KiB logical pages seen through four physical pages of the frame at
//   D000h (status 40h, frame 41h, counts 42h, allocate 43h, map 44h,
//   deallocate 45h, version 46h);
// - XMS: the extended-memory driver found through int 2Fh 4300h/4310h, with
//   its entry called far (version 00h, free 08h, allocate 09h, free 0Ah,
//   move 0Bh).
// The memory behind both is the machine's own, outside the 1 MiB space.
#pragma once

namespace pc {

struct MachineSettings;

void InstallExpandedMemory(const MachineSettings& settings);
void InstallExtendedMemory(const MachineSettings& settings);

}  // namespace pc
