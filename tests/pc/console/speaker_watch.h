// Watches the machine's speaker on a hand-driven clock: every yield samples
// the tone (frequency while on, 0 while off) with the machine time, then moves
// the clock on by 5 ms.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/console/speaker.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"

namespace pc {

class SpeakerWatch {
 public:
  struct Tone {
    uint32_t hz;  // 0 while the speaker is off
    int64_t at_ms;
  };

  SpeakerWatch() {
    MachineClock().SetManual(LocalTime{2026, 12, 22, 2, 10, 0, 0, 0});
    start_ns_ = MachineClock().NowNs();
    tones_.clear();
    Sample();
    SetYieldHook([] {
      Sample();
      MachineClock().Advance(5'000'000);
    });
  }
  ~SpeakerWatch() {
    SetYieldHook(nullptr);
    MachineClock().SetHostTime();
  }
  SpeakerWatch(const SpeakerWatch&) = delete;
  SpeakerWatch& operator=(const SpeakerWatch&) = delete;

  // The tones heard, each with the time it started; a last sample is taken now.
  const std::vector<Tone>& Tones() {
    Sample();
    return tones_;
  }
  int64_t ElapsedMs() const { return (MachineClock().NowNs() - start_ns_) / 1'000'000; }

 private:
  static void Sample() {
    uint32_t hz = SpeakerOn() ? SpeakerFrequency() : 0;
    if (tones_.empty() || tones_.back().hz != hz)
      tones_.push_back({hz, (MachineClock().NowNs() - start_ns_) / 1'000'000});
  }

  static inline std::vector<Tone> tones_;
  static inline int64_t start_ns_ = 0;
};

}  // namespace pc
