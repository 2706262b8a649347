// The machine: one per process. Boot builds it from the DOORPC_ settings.
#pragma once
#include "pc/core/settings.h"

namespace pc {

// Builds BIOS, devices, DOS and the door's program in memory. Safe to call
// again in tests: the machine is rebuilt from scratch. With a refused setting
// (Settings().refused) the terminal is not taken.
void Boot(int argc, char** argv, char** envp);
// Shuts the devices down (terminal restored, screen dump written, lines closed).
void Shutdown();

// Boots the machine and runs the door's main routine; returns the exit code.
// Refused settings are written on standard error instead, and the code is
// kSettingRefusedExit.
int RunDoor(int argc, char** argv, char** envp, void (*door_main)());

}  // namespace pc
