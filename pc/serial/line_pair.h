// An in-process serial line for tests: the test holds the far end and plays
// the caller byte by byte (DOORPC_COMn=pair).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/serial/serial_line.h"

namespace pc {

class PairLine;

// The caller's end of a pair line.
class PairPeer {
 public:
  // The caller types: bytes towards the machine.
  void Send(std::string_view bytes);
  // A character arriving with line errors (RxChar::kParityError,
  // kFramingError, kBreak).
  void SendWithErrors(uint8_t data, uint8_t errors);
  // Everything the machine has sent since the last call.
  std::string Take();
  // Bytes received and not yet taken.
  size_t Available() const { return received_.size(); }
  // The caller connects (carrier up) or hangs up (carrier down).
  void SetCarrier(bool on);
  bool Carrier() const;
  // The caller's CTS and RI towards the machine, while connected.
  void SetCts(bool on);
  void SetRing(bool on);
  // The machine's DTR and RTS as the caller sees them.
  bool Dtr() const;
  bool Rts() const;
  // Times the machine hung up by dropping DTR.
  int HangUps() const { return hangups_; }
  // The word format the machine set (divisor of 115200, LCR) and its break.
  uint32_t Divisor() const { return divisor_; }
  uint8_t Lcr() const { return lcr_; }
  bool Break() const { return break_; }

 private:
  friend class PairLine;
  PairLine* line_ = nullptr;
  std::string received_;
  bool cts_ = true;
  bool ri_ = false;
  int hangups_ = 0;
  uint32_t divisor_ = 0;
  uint8_t lcr_ = 0;
  bool break_ = false;
};

class PairLine : public SerialLine {
 public:
  explicit PairLine(const LineOptions& options);
  ~PairLine() override;
  PairPeer& Peer() { return peer_; }

  void SetFormat(uint32_t divisor, uint8_t lcr) override;
  void SetBreak(bool on) override;

 protected:
  ssize_t HostWrite(const uint8_t* data, size_t size) override;
  ssize_t HostRead(uint8_t* data, size_t size) override;
  void HostHangUp(bool dtr_drop) override;
  ModemInputs HostInputs() const override;
  bool BatchesWrites() const override { return false; }

 private:
  friend class PairPeer;
  // The caller's characters arrive at once (a test runs outside the
  // machine's code, so nothing is interrupted).
  void Deliver(const uint8_t* data, size_t size, uint8_t errors);
  PairPeer peer_;
};

}  // namespace pc
