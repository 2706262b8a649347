// The sysop's keys as an xterm-style terminal sends them (printable and
// control characters, UTF-8, CSI and SS3 sequences with their modifier
// parameter, ESC-prefixed Alt keys) turned into the key words an AT BIOS puts
// in its keyboard buffer: scan code in the high byte, ASCII in the low byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// Bits of the BIOS shift flags at 0040:0017.
namespace shift_flag {
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kModifiers = 0x0F;
}  // namespace shift_flag

struct KeyStroke {
  uint16_t Word = 0;  // the BIOS key word
  uint8_t Shift = 0;  // shift-flag bits held for this key
  bool operator==(const KeyStroke&) const = default;
};

class KeyDecoder {
 public:
  // How long the rest of a sequence may take after an ESC before the bytes
  // count as keys of their own (a lone ESC is the Esc key).
  static constexpr int64_t kSequenceWaitNs = 50'000'000;

  // One byte from the terminal at host time `now`; finished keys go to `out`.
  void Feed(uint8_t byte, int64_t now, std::vector<KeyStroke>& out);
  // When an unfinished sequence must be given up (kNever when none is held).
  int64_t Deadline() const;
  bool Holding() const { return !held_.empty(); }
  // Takes what is held as typed: ESC alone is Esc, ESC [ is Alt-[, and so on.
  void Flush(std::vector<KeyStroke>& out);

 private:
  void Simple(uint8_t byte, std::vector<KeyStroke>& out);
  void AltKey(uint8_t byte, std::vector<KeyStroke>& out);
  void Csi(std::vector<KeyStroke>& out);
  void Ss3(std::vector<KeyStroke>& out);
  void Utf8(std::vector<KeyStroke>& out);
  std::string held_;
  int64_t last_byte_ns_ = 0;
};

}  // namespace pc
