// Listens on the speaker's ports (PIT channel 2 at 42h/43h, gate at 61h) and
// records every change of the tone with the machine time it happened at.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/io_bus.h"

namespace pc {

class SpeakerProbe : public IoDevice {
 public:
  struct Change {
    int hz;  // 0 when the speaker went off
    int64_t at_ns;
  };

  SpeakerProbe() {
    AttachIo(0x42, 2, this);
    AttachIo(0x61, 1, this);
  }
  ~SpeakerProbe() override { DetachIo(this); }

  uint8_t In(uint16_t port) override { return port == 0x61 ? gate_ : 0; }
  void Out(uint16_t port, uint8_t value) override {
    if (port == 0x43) {
      low_next_ = true;
    } else if (port == 0x42) {
      divisor_ = low_next_ ? uint16_t((divisor_ & 0xFF00) | value)
                           : uint16_t((divisor_ & 0x00FF) | (value << 8));
      low_next_ = !low_next_;
      if (low_next_ && On()) Record();
    } else if (port == 0x61) {
      bool was = On();
      gate_ = value;
      if (was != On()) Record();
    }
  }

  const std::vector<Change>& Changes() const { return changes_; }

 private:
  bool On() const { return (gate_ & 0x03) == 0x03; }
  void Record() {
    int hz = On() && divisor_ ? int((1193182 + divisor_ / 2) / divisor_) : 0;
    changes_.push_back({hz, MachineClock().NowNs()});
  }

  uint8_t gate_ = 0;
  uint16_t divisor_ = 0;
  bool low_next_ = true;
  std::vector<Change> changes_;
};

}  // namespace pc
