// The PC speaker: PIT channel 2 (mode port 43h, divisor at 42h) feeding the
// speaker through the gates of port 61h (bit 0 the timer gate, bit 1 the
// speaker data). The sysop hears the terminal bell when the tone turns on,
// at most once per 100 ms of machine time.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint32_t kPitHz = 1193182;
constexpr int64_t kBellIntervalNs = 100'000'000;

// `bell_fd` < 0: the speaker is silent (no terminal).
void InstallSpeaker(int bell_fd);
void ShutdownSpeaker();

// The tone as the program left it: frequency of the last divisor, on or off.
uint32_t SpeakerFrequency();
bool SpeakerOn();
// Bells sent to the terminal since the speaker was installed.
int SpeakerBells();

}  // namespace pc
