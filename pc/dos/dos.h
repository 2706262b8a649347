// DOS (interrupt 21h): a dispatcher over AH; each service module registers its
// functions. Errors follow DOS: carry set and the error code in AX.
#pragma once
#include <cstdint>
#include <string>

#include "pc/core/cpu.h"

namespace pc {

// DOS error codes.
namespace dos_error {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kMcbDestroyed = 7;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidBlock = 9;
constexpr uint16_t kBadEnvironment = 10;
constexpr uint16_t kBadFormat = 11;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kCurrentDirectory = 16;
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kFileExists = 80;
}  // namespace dos_error

void RegisterDosFunction(uint8_t ah, HostHandler handler);

inline void DosFail(Registers& r, uint16_t error) {
  r.AX = error;
  r.SetCarry(true);
}
inline void DosOk(Registers& r) {
  r.SetCarry(false);
}

// A zero-terminated text in memory, at most `max` bytes.
std::string ReadAsciiz(FarPtr where, size_t max = 128);
void WriteAsciiz(FarPtr where, const std::string& text);

// Installs int 21h and int 29h with the services of this module: vectors,
// date and time, version, terminate, console output.
void InstallDos();

// Writes one character to the console as DOS does (through the video BIOS).
void DosConsoleChar(uint8_t ch);

}  // namespace pc
