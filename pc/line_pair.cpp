/*
 * Joins a serial line to a peer object in memory, so no host device carries the bytes. What the
 * peer sends waits in to_machine_ until HostService passes it to the line; what the machine writes
 * gathers in received_ until Take. Line settings and modem signals cross through the peer's fields
 * in the same way.
 */
#include "pc/line_pair.h"

#include <cerrno>

namespace pc {

void PairPeer::Send(std::string_view bytes) {
  for (char c : bytes) to_machine_.push_back(Item{uint8_t(c), 0});
  RequestPump();
}

void PairPeer::SendWithErrors(uint8_t data, uint8_t errors) {
  to_machine_.push_back(Item{data, errors});
  RequestPump();
}

std::string PairPeer::Take() {
  std::string out;
  // The swap leaves received_ empty, so each byte is handed out once.
  out.swap(received_);
  return out;
}

void PairPeer::SetCarrier(bool on) {
  if (!line_) return;
  if (on) {
    line_->Connect();
  } else {
    // Unread bytes go first, so none of them turns up after a later Connect.
    to_machine_.clear();
    line_->Disconnect();
  }
}

bool PairPeer::Carrier() const {
  return line_ && line_->Connected();
}

void PairPeer::SetCts(bool on) {
  cts_ = on;
  RequestPump();
}

void PairPeer::SetRing(bool on) {
  ri_ = on;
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
  // From here on Carrier, Dtr and Rts answer false and SetCarrier does nothing.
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
  // Reads find nothing waiting; queued input arrives through HostService alone.
  errno = EAGAIN;
  return -1;
}

void PairLine::HostHangUp(bool dtr_drop) {
  if (dtr_drop) ++peer_.hangups_;
  peer_.to_machine_.clear();
}

ModemInputs PairLine::HostInputs() const {
  ModemInputs m;
  m.dcd = m.dsr = Connected();
  m.cts = Connected() && peer_.cts_;
  m.ri = peer_.ri_;
  return m;
}

int64_t PairLine::HostDeadline() const {
  // Queued input makes service due at once.
  return peer_.to_machine_.empty() ? kNever : 0;
}

void PairLine::HostService(int64_t) {
  // Plain bytes go through the line's decoding; a character with errors is
  // a line event of its own.
  std::string run;
  while (!peer_.to_machine_.empty() && Connected()) {
    PairPeer::Item item = peer_.to_machine_.front();
    peer_.to_machine_.pop_front();
    if (item.errors == 0) {
      run += char(item.data);
      continue;
    }
    // The plain run goes ahead of the faulty character to keep arrival order: A, B, then C with
    // errors gives "AB" here, then C as its own event.
    FromHost(reinterpret_cast<const uint8_t*>(run.data()), run.size());
    run.clear();
    QueueInput(RxChar{item.data, item.errors});
  }
  FromHost(reinterpret_cast<const uint8_t*>(run.data()), run.size());
}

}  // namespace pc
