#include "pc/serial/serial_line.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "pc/console/cp437.h"
#include "pc/core/clock.h"
#include "pc/serial/telnet_line.h"

namespace pc {
namespace {

struct Timebase {
  int64_t offset = 0;
  int64_t last_manual = 0;
  bool was_manual = false;
};

Timebase& Base() {
  static Timebase base;
  return base;
}

// Input the machine has not taken yet beyond which the host is not read, so
// the kernel and the peer hold the rest.
constexpr size_t kInputLimit = 64 * 1024;
constexpr size_t kReadChunk = 4096;
constexpr int kReadsPerRound = 16;

}  // namespace

int64_t SerialNowNs() {
  Timebase& b = Base();
  Clock& clock = MachineClock();
  if (clock.Manual()) {
    int64_t m = clock.NowNs();
    if (b.was_manual && m > b.last_manual) b.offset += m - b.last_manual;
    b.last_manual = m;
    b.was_manual = true;
  } else {
    b.was_manual = false;
  }
  return HostNowNs() + b.offset;
}

int64_t SerialToHostNs(int64_t t) {
  return t == kNever ? kNever : t - Base().offset;
}

SerialLine::SerialLine(const LineOptions& options) : options_(options) {}

SerialLine::~SerialLine() = default;

void SerialLine::Connect() {
  if (connected_) return;
  connected_ = true;
  InputsChanged();
  last_cr_ = false;
  utf8_need_ = 0;
  if (options_.telnet) {
    telnet_ = std::make_unique<TelnetCodec>(
        [this](const uint8_t* d, size_t n) { EmitToHost(d, n); },
        [this](const uint8_t* d, size_t n) { Decoded(d, n); },
        [this] {
          QueueInput(RxChar{0, RxChar::kBreak | RxChar::kFramingError});
        });
    telnet_->Start();
  }
  RequestPump();
}

void SerialLine::Disconnect(bool dtr_drop) {
  if (!connected_) return;
  connected_ = false;
  InputsChanged();
  stats_.dropped += OutputBacklog();
  paced_.clear();
  out_.clear();
  out_at_ = 0;
  want_write_ = false;
  write_due_ = kNever;
  cts_held_ = false;
  HostHangUp(dtr_drop);
  RequestPump();
}

size_t SerialLine::OutputBacklog() const {
  return paced_.size() + (out_.size() - out_at_);
}

void SerialLine::Send(uint8_t ch) {
  if (!connected_ || OutputBacklog() >= kBacklogLimit) {
    ++stats_.dropped;
    return;
  }
  if (PaceCps() > 0) {
    if (paced_.empty()) {
      // An idle line saves up no credit: the next character goes now.
      next_release_ = std::max(next_release_, SerialNowNs());
      RequestPump();
    }
    paced_.push_back(ch);
  } else {
    Encode(ch);
  }
}

void SerialLine::SendTimedAlone(uint8_t ch, bool more) {
  if (!connected_ || OutputBacklog() >= kBacklogLimit) {
    ++stats_.dropped;
    return;
  }
  emit_more_ = more;
  Encode(ch);
  emit_more_ = false;
}

void SerialLine::Encode(uint8_t ch) {
  uint8_t buf[4];
  size_t n = 1;
  buf[0] = ch;
  if (options_.utf8 && ch >= 0x80) {
    std::string s;
    AppendUtf8(s, Cp437ToUnicode(ch));
    n = std::min(s.size(), sizeof buf);  // a code point is at most 4 bytes of UTF-8
    for (size_t i = 0; i < n; ++i) buf[i] = uint8_t(s[i]);
  }
  if (telnet_) {
    telnet_->Send(buf, n);
  } else {
    EmitToHost(buf, n);
  }
}

void SerialLine::EmitToHost(const uint8_t* data, size_t size) {
  out_.insert(out_.end(), data, data + size);
  if (write_due_ == 0) return;
  if (emit_more_ && BatchesWrites() && write_due_ == kNever) {
    // The first bytes after a quiet spell go at once (an echo, a prompt);
    // in a run of output they wait for their batch.
    int64_t now = HostNowNs();
    if (now - last_write_ns_ < kQuietNs) {
      write_due_ = now + kBatchNs;
      return;
    }
  } else if (emit_more_ && BatchesWrites()) {
    return;  // a batch is gathering
  }
  write_due_ = 0;
  RequestPump();
}

RxChar SerialLine::TakeInput() {
  if (rx_.empty()) return RxChar{};
  RxChar c = rx_.front();
  rx_.pop_front();
  return c;
}

void SerialLine::SetModemControl(bool dtr, bool rts) {
  bool dropped = dtr_ && !dtr;
  bool raised_rts = !rts_ && rts;
  dtr_ = dtr;
  rts_ = rts;
  HostModemControl(dtr, rts);
  if (dropped && connected_ && HangsUpOnDtr()) {
    Flush(true);  // what the door sent before hanging up still goes out
    Disconnect(true);
  }
  if (raised_rts) RequestPump();
}

ModemInputs SerialLine::Inputs() const {
  ModemInputs m = HostInputs();
  if (cts_held_) m.cts = false;
  return m;
}

ModemInputs SerialLine::HostInputs() const {
  ModemInputs m;
  m.cts = m.dsr = m.dcd = connected_;
  return m;
}

void SerialLine::SetFormat(uint32_t, uint8_t) {}
void SerialLine::SetBreak(bool on) {
  if (on && connected_ && telnet_) telnet_->SendBreak();
}

void SerialLine::FromHost(const uint8_t* data, size_t size) {
  if (telnet_) {
    telnet_->Receive(data, size);
  } else {
    Decoded(data, size);
  }
}

void SerialLine::Decoded(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (options_.telnet) {
      // The caller's Enter is CR LF or CR NUL on a telnet line: one CR.
      bool after_cr = last_cr_;
      last_cr_ = b == '\r';
      if (after_cr && (b == '\n' || b == 0)) continue;
    }
    if (!options_.utf8) {
      QueueInput(RxChar{b, 0});
      continue;
    }
    if (utf8_need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
        if (--utf8_need_ == 0) {
          int c = utf8_cp_ >= 0x80 ? UnicodeToCp437(utf8_cp_) : -1;
          QueueInput(RxChar{uint8_t(c < 0 ? '?' : c), 0});
        }
        continue;
      }
      utf8_need_ = 0;  // a sequence cut short, then this byte afresh
      QueueInput(RxChar{'?', 0});
    }
    if (b < 0x80) {
      QueueInput(RxChar{b, 0});
    } else if ((b & 0xE0) == 0xC0) {
      utf8_cp_ = b & 0x1F;
      utf8_need_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      utf8_cp_ = b & 0x0F;
      utf8_need_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      utf8_cp_ = b & 0x07;
      utf8_need_ = 3;
    } else {
      QueueInput(RxChar{'?', 0});
    }
  }
}

void SerialLine::ReleasePaced(int64_t now) {
  if (paced_.empty()) return;
  int64_t interval = 1'000'000'000 / PaceCps();
  while (!paced_.empty() && next_release_ <= now) {
    uint8_t ch = paced_.front();
    paced_.pop_front();
    Encode(ch);
    next_release_ += interval;
  }
}

void SerialLine::Flush(bool force) {
  if (out_at_ == out_.size()) {
    write_due_ = kNever;
  } else if (!force && out_.size() - out_at_ < kBatchBytes && write_due_ != 0) {
    // A batch still gathering goes out with any round in its second half.
    if (HostNowNs() < write_due_ - kBatchNs / 2) return;
  }
  write_due_ = kNever;
  while (connected_ && out_at_ < out_.size()) {
    ssize_t n = HostWrite(out_.data() + out_at_, out_.size() - out_at_);
    ++stats_.host_writes;
    if (n > 0) {
      out_at_ += size_t(n);
      stats_.bytes_to_host += uint64_t(n);
      last_write_ns_ = HostNowNs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      want_write_ = true;
      write_due_ = 0;  // the rest goes as soon as the host takes it
      break;
    }
    Disconnect();  // EPIPE, ECONNRESET, EIO: the far end is gone
    break;
  }
  if (out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
    want_write_ = false;
  } else if (out_at_ > 64 * 1024) {
    out_.erase(out_.begin(), out_.begin() + ptrdiff_t(out_at_));
    out_at_ = 0;
  }
  size_t backlog = OutputBacklog();
  bool held = cts_held_ ? backlog >= kCtsLow : backlog > kCtsHigh;
  if (held != cts_held_) {
    cts_held_ = held;
    InputsChanged();
  }
}

void SerialLine::DeliverBacklog(int64_t limit_ns) {
  while (connected_ && !paced_.empty()) {
    Encode(paced_.front());
    paced_.pop_front();
  }
  // A caller who takes nothing for a while is not waited for to the end.
  constexpr int64_t kStallNs = 500'000'000;
  int64_t end = HostNowNs() + limit_ns;
  int64_t stall_end = HostNowNs() + kStallNs;
  for (;;) {
    uint64_t before = stats_.bytes_to_host;
    Flush(true);
    if (!connected_ || out_at_ == out_.size()) break;
    int64_t now = HostNowNs();
    if (stats_.bytes_to_host != before) stall_end = now + kStallNs;
    int64_t left = std::min(end, stall_end) - now;
    int fd = WriteFd();
    if (left <= 0 || fd < 0) break;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, int((left + 999'999) / 1'000'000));
  }
  stats_.dropped += OutputBacklog();
  out_.clear();
  out_at_ = 0;
}

bool SerialLine::WantsInput() const {
  return rx_.size() < kInputLimit && OutputBacklog() < kReadStallBacklog;
}

void SerialLine::ReadHost() {
  uint8_t buf[kReadChunk];
  size_t before = rx_.size();
  for (int i = 0; i < kReadsPerRound && connected_ && WantsInput(); ++i) {
    ssize_t n = HostRead(buf, sizeof buf);
    if (n > 0) {
      FromHost(buf, size_t(n));
      // A short read took all there was: the next round's poll says when
      // more (or the end) has come, without a read that finds nothing.
      if (size_t(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Disconnect();
    break;
  }
  if (rx_.size() != before) InputArrived();
}

void SerialLine::Prepare(std::vector<pollfd>& fds, int64_t& deadline) {
  // An unpaced line's batch goes out before the machine sleeps; a paced one
  // is woken for its batch by the characters that follow.
  Flush(RoundWillWait() && options_.unpaced);
  int fd = connected_ ? PollFd() : -1;
  if (fd >= 0) {
    short events = 0;
    if (WantsInput()) events |= POLLIN;
    if (want_write_) events |= POLLOUT;
    fds.push_back(pollfd{fd, events, 0});
  }
  if (!paced_.empty()) deadline = std::min(deadline, SerialToHostNs(next_release_));
  if (out_at_ != out_.size() && !want_write_) deadline = std::min(deadline, write_due_);
  deadline = std::min(deadline, HostDeadline());
}

void SerialLine::Service(const pollfd* fds, size_t count, int64_t now) {
  if (count > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    if (WantsInput()) {
      ReadHost();
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      Disconnect();  // gone while its input was left waiting: poll would report it for ever
    }
  }
  HostService(now);
  if (connected_) ReleasePaced(SerialNowNs());
  Flush();
}

}  // namespace pc
