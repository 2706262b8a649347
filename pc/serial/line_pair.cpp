/*
 * Joins a test's end and the machine's end of a serial line within one process. What the caller
 * sends goes through Deliver into the line's input; what the machine writes gathers in the peer's
 * string until Take empties it. The peer's fields are the shared state: the line stores format,
 * break and hang-ups there and reads CTS and RI back.
 */
#include "pc/serial/line_pair.h"

#include <cerrno>

namespace pc {

void PairPeer::Send(std::string_view bytes) {
  if (line_) line_->Deliver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
}

void PairPeer::SendWithErrors(uint8_t data, uint8_t errors) {
  if (line_) line_->Deliver(&data, 1, errors);
}

std::string PairPeer::Take() {
  std::string out;
  out.swap(received_);
  return out;
}

void PairPeer::SetCarrier(bool on) {
  if (!line_) return;
  if (on) {
    line_->Connect();
  } else {
    line_->Disconnect();
  }
}

bool PairPeer::Carrier() const {
  return line_ && line_->Connected();
}

void PairPeer::SetCts(bool on) {
  cts_ = on;
  if (line_) line_->InputsChanged();
  RequestPump();
}

void PairPeer::SetRing(bool on) {
  ri_ = on;
  if (line_) line_->InputsChanged();
  RequestPump();
}

bool PairPeer::Dtr() const {
  return line_ && line_->Dtr();
}

bool PairPeer::Rts() const {
  return line_ && line_->Rts();
}

PairLine::PairLine(const LineOptions& options) : SerialLine(options) {
  peer_.line_ = this;
  Connect();
}

PairLine::~PairLine() {
  peer_.line_ = nullptr;
}

void PairLine::SetFormat(uint32_t divisor, uint8_t lcr) {
  peer_.divisor_ = divisor;
  peer_.lcr_ = lcr;
}

void PairLine::SetBreak(bool on) {
  peer_.break_ = on;
}

ssize_t PairLine::HostWrite(const uint8_t* data, size_t size) {
  peer_.received_.append(reinterpret_cast<const char*>(data), size);
  return ssize_t(size);
}

ssize_t PairLine::HostRead(uint8_t*, size_t) {
  // Input comes in through Deliver, so a read has nothing to give; EAGAIN says "not now" rather
  // than end of file.
  errno = EAGAIN;
  return -1;
}

void PairLine::HostHangUp(bool dtr_drop) {
  if (dtr_drop) ++peer_.hangups_;
}

ModemInputs PairLine::HostInputs() const {
  ModemInputs m;
  m.dcd = m.dsr = Connected();
  // CTS counts only with the carrier up, while RI passes through even without it.
  m.cts = Connected() && peer_.cts_;
  m.ri = peer_.ri_;
  return m;
}

void PairLine::Deliver(const uint8_t* data, size_t size, uint8_t errors) {
  if (!Connected()) return;  // nobody listens on a dead line
  if (errors) {
    // Only the first byte is queued with the flags, so a call with errors carries one character.
    QueueInput(RxChar{data[0], errors});
  } else {
    FromHost(data, size);
  }
  InputArrived();
  RequestPump();
}

}  // namespace pc
