// The machine: one per process. Boot builds it from the DOORPC_ settings.
#pragma once
#include "pc/core/settings.h"

namespace pc {

// Builds BIOS, devices, DOS and the door's program in memory. Safe to call
// again in tests: the machine is rebuilt from scratch.
void Boot(int argc, char** argv, char** envp);
// Shuts the devices down (terminal restored, screen dump written, lines closed).
void Shutdown();

// Starts the door's main routine on a booted machine; returns the exit code.
int RunDoor(int argc, char** argv, char** envp, void (*door_main)());

}  // namespace pc
