#include "pc/console/speaker.h"

#include <unistd.h>

#include "pc/core/clock.h"
#include "pc/core/io_bus.h"

namespace pc {
namespace {

class Speaker : public IoDevice {
 public:
  explicit Speaker(int bell_fd) : bell_fd_(bell_fd) {}

  uint8_t In(uint16_t port) override {
    switch (port) {
      case 0x42: {  // the divisor as written, in the current access order
        uint8_t v = ReadLow() ? uint8_t(divisor_) : uint8_t(divisor_ >> 8);
        Toggle(read_toggle_);
        return v;
      }
      case 0x61:
        // Bit 4 (refresh) flips on every read, so delay loops on it end;
        // bit 5 shows the timer output as on while the gate is open.
        refresh_ ^= 0x10;
        return uint8_t((port61_ & 0x0F) | refresh_ | ((port61_ & 0x01) ? 0x20 : 0));
      default:
        return 0xFF;
    }
  }

  void Out(uint16_t port, uint8_t value) override {
    switch (port) {
      case 0x43:
        if ((value >> 6) != 2) return;        // channels 0 and 1 are not wired here
        if (((value >> 4) & 3) == 0) return;  // latch command
        access_ = (value >> 4) & 3;
        write_toggle_ = read_toggle_ = false;
        break;
      case 0x42:
        if (WriteLow()) {
          divisor_ = uint16_t((divisor_ & 0xFF00) | value);
        } else {
          divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
        }
        Toggle(write_toggle_);
        break;
      case 0x61: {
        bool was_on = SoundOn();
        port61_ = value;
        if (!was_on && SoundOn()) Bell();
        break;
      }
      default:
        break;
    }
  }

  uint32_t Frequency() const { return kPitHz / (divisor_ == 0 ? 65536u : divisor_); }
  bool SoundOn() const { return (port61_ & 0x03) == 0x03; }
  int bells() const { return bells_; }

 private:
  // Access 1: low byte only, 2: high byte only, 3: low then high.
  bool WriteLow() const { return access_ == 1 || (access_ == 3 && !write_toggle_); }
  bool ReadLow() const { return access_ == 1 || (access_ == 3 && !read_toggle_); }
  void Toggle(bool& t) const {
    if (access_ == 3) t = !t;
  }

  void Bell() {
    if (bell_fd_ < 0) return;
    int64_t now = MachineClock().NowNs();
    if (rung_ && now >= last_bell_ns_ && now - last_bell_ns_ < kBellIntervalNs) return;
    rung_ = true;
    last_bell_ns_ = now;
    ++bells_;
    ssize_t w = write(bell_fd_, "\a", 1);
    (void)w;  // a bell that cannot be rung is not worth stopping for
  }

  int bell_fd_;
  uint16_t divisor_ = 0;
  int access_ = 3;
  bool write_toggle_ = false, read_toggle_ = false;
  uint8_t port61_ = 0;
  uint8_t refresh_ = 0;
  bool rung_ = false;
  int64_t last_bell_ns_ = 0;
  int bells_ = 0;
};

Speaker* g_speaker = nullptr;

}  // namespace

void InstallSpeaker(int bell_fd) {
  ShutdownSpeaker();
  g_speaker = new Speaker(bell_fd);
  AttachIo(0x42, 2, g_speaker);  // 42h and 43h
  AttachIo(0x61, 1, g_speaker);
}

void ShutdownSpeaker() {
  if (!g_speaker) return;
  DetachIo(g_speaker);
  delete g_speaker;
  g_speaker = nullptr;
}

uint32_t SpeakerFrequency() {
  return g_speaker ? g_speaker->Frequency() : 0;
}

bool SpeakerOn() {
  return g_speaker && g_speaker->SoundOn();
}

int SpeakerBells() {
  return g_speaker ? g_speaker->bells() : 0;
}

}  // namespace pc
