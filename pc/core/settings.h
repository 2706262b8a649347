// The settings of the machine, read from the host environment (the DOORPC_
// variables); every layer reads its own part of them when it is installed.
//
// A setting the machine cannot work with is refused: the layer that reads it
// says so with RefuseSetting, and the machine does not run the program
// (RunDoor writes each refusal on standard error and ends with
// kSettingRefusedExit, a code no ending of the door uses).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// EX_CONFIG of sysexits.h: a configuration error.
constexpr int kSettingRefusedExit = 78;

struct MachineSettings {
  std::string com[8];        // DOORPC_COM1..8, default "none"
  bool fossil = false;       // DOORPC_FOSSIL=on
  std::string console;       // DOORPC_CONSOLE: "tty" or "none"
  std::string screen_dump;   // DOORPC_SCREEN_DUMP
  double clock_speed = 1.0;  // DOORPC_CLOCK_SPEED
  // DOORPC_CLOCK_START: the local time the clock starts at, nanoseconds since
  // the epoch with no zone; -1 starts it at the host's local time.
  int64_t clock_start_ns = -1;
  std::string drive[26];  // DOORPC_DRIVE_A..Z (host directories); C: defaults to /
  std::string uart;       // DOORPC_UART: the UART model of every port, default 16550A
  unsigned ems_kb = 0;    // DOORPC_EMS: KiB of expanded memory, 0 = no EMS driver
  unsigned xms_kb = 0;    // DOORPC_XMS: KiB of extended memory, 0 = no XMS driver
  std::string shell;      // DOORPC_SHELL: the host shell behind COMMAND.COM, default /bin/sh
  // One line for each refused setting: "NAME=VALUE: why".
  std::vector<std::string> refused;
};

MachineSettings ReadMachineSettings(char** envp);
// The settings the machine was booted with.
const MachineSettings& Settings();
// Reads the settings from `envp` and makes them the machine's.
const MachineSettings& LoadSettings(char** envp);
// Refuses a setting of the machine's (see above).
void RefuseSetting(const std::string& name, const std::string& value, const std::string& why);

}  // namespace pc
