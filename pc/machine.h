// The machine: one per process. Boot builds it from the DOORPC_ settings.
#pragma once
#include <string>

namespace pc {

// The settings of the machine, read from the host environment.
struct MachineSettings {
  std::string com[8];        // DOORPC_COM1..8, default "none"
  bool fossil = false;       // DOORPC_FOSSIL=on
  std::string console;       // DOORPC_CONSOLE: "tty" or "none"
  std::string screen_dump;   // DOORPC_SCREEN_DUMP
  double clock_speed = 1.0;  // DOORPC_CLOCK_SPEED
  std::string drive[26];     // DOORPC_DRIVE_A..Z (host directories); C: defaults to /
  std::string uart;          // DOORPC_UART: the UART model of every port, default 16550A
};

MachineSettings ReadMachineSettings(char** envp);
const MachineSettings& Settings();

// Builds BIOS, devices, DOS and the door's program in memory. Safe to call
// again in tests: the machine is rebuilt from scratch.
void Boot(int argc, char** argv, char** envp);
// Shuts the devices down (terminal restored, screen dump written, lines closed).
void Shutdown();

// Starts the door's main routine on a booted machine; returns the exit code.
int RunDoor(int argc, char** argv, char** envp, void (*door_main)());

}  // namespace pc
