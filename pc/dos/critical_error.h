// The critical-error vector (int 24h): DOS raises it when a disk cannot be
// reached (a drive whose host directory is missing stands for a drive that is
// not ready) and does what the handler answers.
#pragma once
#include <cstdint>

namespace pc {

// Handler answers in AL.
namespace critical_action {
constexpr uint8_t kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3;
}

constexpr uint16_t kDriveNotReady = 0x15;  // DOS error of a disk that cannot be reached
constexpr uint16_t kFailOnInt24 = 0x53;

// Installs DOS's own handler, which answers Fail without a word.
void InstallCriticalErrorVector();

// Raises int 24h for `drive` (0 = A:) with the device error code in DI's low
// byte (2 = drive not ready) and returns the handler's answer. An abort ends
// the running program.
uint8_t RaiseCriticalError(int drive, uint8_t device_error, bool writing);

}  // namespace pc
