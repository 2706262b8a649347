// A host serial device as the line: the UART's divisor and LCR become its
// speed, word size, parity and stop bits; DTR and RTS drive its outputs and
// CTS, DSR, DCD and RI come from its inputs.
#pragma once
#include <termios.h>

#include <memory>
#include <string>

#include "pc/serial/line_fd.h"

namespace pc {

std::unique_ptr<SerialLine> OpenTtyLine(const std::string& device, const LineOptions& options,
                                        std::string& error);

class TtyLine : public FdLine {
 public:
  TtyLine(const LineOptions& options, int fd);

  void SetFormat(uint32_t divisor, uint8_t lcr) override;
  void SetBreak(bool on) override;

  // The termios speed for a divisor of 115200 (the nearest standard rate).
  static speed_t SpeedFor(uint32_t divisor);
  // Applies LCR's word size, parity and stop bits to `t`.
  static void ApplyLcr(termios& t, uint8_t lcr);

 protected:
  bool HangsUpOnDtr() const override { return false; }
  ModemInputs HostInputs() const override;
  void HostModemControl(bool dtr, bool rts) override;
  int64_t HostDeadline() const override;
  void HostService(int64_t now) override;

 private:
  void ReadModemLines();
  bool modem_lines_ = false;  // the device answers TIOCMGET
  int status_ = 0;            // TIOCM_* bits as last read
  int64_t next_poll_ = 0;
};

}  // namespace pc
