// Serial lines over host descriptors: an inherited socket or pty (`fd:N`),
// standard input and output (`stdio`), a TCP connection (`tcp:HOST:PORT`), a
// pty of our own (`pty`) and a host serial device (`tty:DEVICE`).
#pragma once
#include <termios.h>

#include <memory>
#include <string>

#include "pc/serial/serial_line.h"

namespace pc {

// Opens the line a wire names for COM `com`; nullptr with `error` set when
// it cannot be had.
std::unique_ptr<SerialLine> OpenFdLine(const std::string& wire, const LineOptions& options, int com,
                                       std::string& error);

// A line over one or two descriptors.
class FdLine : public SerialLine {
 public:
  // Every descriptor is closed at hang-up (standard input and output are
  // pointed at /dev/null instead); `owned` ones also at destruction, the
  // board's are then left open as they were handed over.
  FdLine(const LineOptions& options, int read_fd, int write_fd, bool owned);
  ~FdLine() override;
  int ReadFd() const { return rfd_; }

 protected:
  int PollFd() const override { return rfd_; }
  int WriteFd() const override { return wfd_; }
  ssize_t HostWrite(const uint8_t* data, size_t size) override;
  ssize_t HostRead(uint8_t* data, size_t size) override;
  void HostHangUp(bool dtr_drop) override;
  void CloseFds();

  int rfd_, wfd_;
  bool owned_;
  bool rsock_ = false, wsock_ = false;
  int rflags_ = -1, wflags_ = -1;  // descriptor flags to give back
  // A terminal on either side is switched to raw, 8-bit clean mode and
  // given back its settings at the end.
  struct SavedTty {
    bool saved = false;
    termios settings{};
  };
  SavedTty rtty_, wtty_;
};

}  // namespace pc
