#include "pc/serial/uart.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "pc/core/cpu.h"
#include "pc/serial/pic.h"

namespace pc {

using namespace uart;

std::optional<UartModel> ParseUartModel(std::string_view name) {
  std::string n(name);
  for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (n == "NONE") return UartModel::kNone;
  if (n == "8250") return UartModel::k8250;
  if (n == "16450") return UartModel::k16450;
  if (n == "16550") return UartModel::k16550;
  if (n == "16550A") return UartModel::k16550A;
  return std::nullopt;
}

Uart::Uart(uint16_t base, int irq, UartModel model, int source)
    : base_(base), irq_(irq), model_(model), irq_line_(irq, source) {
  now_ = SerialNowNs();
  rx_activity_ = now_;
  if (model_ == UartModel::kNone) return;
  AttachIo(base_, 8, this);
  AddPumpClient(this);
}

Uart::~Uart() {
  if (line_) {
    line_->SetInputListener(nullptr);
    line_->SetChangeFlag(nullptr);
  }
  if (model_ == UartModel::kNone) return;
  RemovePumpClient(this);
  DetachIo(this);
  irq_line_.Set(false);
  irq_line_.Release();
}

void Uart::Attach(SerialLine* line) {
  Rewire(line);
  inputs_ = CurrentInputs();
  msr_deltas_ = 0;
  DriveLine();
  FormatChanged();
}

void Uart::Rewire(SerialLine* line) {
  ReleaseHeld();  // a character held for a round still goes to the old wire
  CatchUp();
  if (line_) {
    line_->SetInputListener(nullptr);
    line_->SetChangeFlag(nullptr);
  }
  line_ = line;
  settled_ = false;
  irq_stale_ = true;
  unpaced_ = line_ && line_->Unpaced();
  rx_active_ = false;
  inputs_known_ = false;
  if (line_ && model_ != UartModel::kNone) {
    line_->SetChangeFlag(&settled_);
    line_->SetInputListener([this] {
      settled_ = false;
      CatchUp();
      UpdateIrq();
    });
  }
  CatchUp();
  UpdateIrq();
}

int64_t Uart::CharTimeNs() const {
  // Asked at every character: worked out again only when the divisor, the
  // word format or the wire changed.
  uint32_t key = uint32_t(dll_ | (dlm_ << 8) | ((lcr_ & 0x0F) << 16));
  if (key == char_time_key_ && line_ == char_time_line_) return char_time_;
  char_time_key_ = key;
  char_time_line_ = line_;
  // A paced line sets the speed of the wire, slower or faster than the
  // divisor's: the chip holds back what the line would only pile up.
  if (line_ && line_->Cps() > 0)
    return char_time_ = std::max<int64_t>(1'000'000'000 / line_->Cps(), 1);
  int64_t divisor = dll_ | (dlm_ << 8);
  if (divisor == 0) divisor = 0x10000;
  int bits = 1 + 5 + (lcr_ & 3) + ((lcr_ & 0x08) ? 1 : 0) + ((lcr_ & 0x04) ? 2 : 1);
  int64_t ns = bits * divisor * 1'000'000'000 / kClock;
  return char_time_ = std::max<int64_t>(ns, 1);
}

int64_t Uart::TxTimeNs() const {
  // On an unpaced line a character leaves as soon as it is written.
  return unpaced_ && !(mcr_ & kMcrLoop) ? 0 : CharTimeNs();
}

ModemInputs Uart::CurrentInputs() const {
  if (mcr_ & kMcrLoop) {
    ModemInputs m;
    m.cts = mcr_ & kMcrRts;
    m.dsr = mcr_ & kMcrDtr;
    m.ri = mcr_ & kMcrOut1;
    m.dcd = mcr_ & kMcrOut2;
    return m;
  }
  return line_ ? line_->Inputs() : ModemInputs{};
}

inline void Uart::UpdateInputs() {
  if (inputs_known_ && !(mcr_ & kMcrLoop) && line_ && line_->InputsVersion() == inputs_seen_)
    return;
  RefreshInputs();
}

void Uart::RefreshInputs() {
  if (mcr_ & kMcrLoop) {
    inputs_known_ = false;
  } else {
    inputs_seen_ = line_ ? line_->InputsVersion() : 0;
    inputs_known_ = true;
  }
  ModemInputs m = CurrentInputs();
  if (m == inputs_) return;
  if (m.cts != inputs_.cts) msr_deltas_ |= kMsrDcts;
  if (m.dsr != inputs_.dsr) msr_deltas_ |= kMsrDdsr;
  if (m.dcd != inputs_.dcd) msr_deltas_ |= kMsrDdcd;
  if (inputs_.ri && !m.ri) msr_deltas_ |= kMsrTeri;  // trailing edge of ring
  inputs_ = m;
}

void Uart::DriveLine() {
  // In loopback the outputs only feed the chip's own inputs; the wire keeps
  // its levels (a glitch that short never reaches a modem).
  if (line_ && !(mcr_ & kMcrLoop)) line_->SetModemControl(mcr_ & kMcrDtr, mcr_ & kMcrRts);
}

void Uart::FormatChanged() {
  if (line_) line_->SetFormat(uint32_t(dll_ | (dlm_ << 8)), uint8_t(lcr_ & 0x7F));
}

void Uart::TopReached() {
  if (!rx_.empty()) lsr_errors_ |= rx_.front().errors;
}

void Uart::Receive(RxChar c, int64_t at) {
  c.data &= DataMask();
  rx_activity_ = at;
  if (rx_.size() < RxCapacity()) {
    rx_.push_back(c);
    if (rx_.size() == 1) TopReached();
    return;
  }
  // Overrun: a FIFO keeps what it holds and loses the new character; a
  // holding register is overwritten.
  ++overruns_;
  lsr_errors_ |= kLsrOe;
  if (!FifoMode()) {
    rx_.back() = c;
    TopReached();
  }
}

void Uart::StartTransmitter(int64_t at, bool written) {
  // After a pause on the wire; on an unpaced line every character is one.
  bool after_pause = !tsr_busy_ && (at > tsr_done_ || TxTimeNs() == 0);
  if (after_pause) tx_busy_since_ = at;
  tsr_ = tx_.front();
  tx_.pop_front();
  tsr_busy_ = true;
  tsr_done_ = at + TxTimeNs();
  if (written && tsr_done_ == at && !in_round_ && !ServingIrq()) {
    // Unpaced, and written by the program: the first of a run waits for the
    // machine's next look at the host (see the header).
    tsr_held_ = true;
    tsr_done_ = kNever;
  } else if (after_pause && tsr_done_ > at) {
    // The first character after a pause (an echo, a prompt) reaches the line
    // when it is sent, not at the next look of a busy foreground.
    DueBy(SerialToHostNs(tsr_done_));
  }
  if (tx_.empty()) thre_pending_ = true;
}

void Uart::ReleaseHeld() {
  if (!tsr_held_) return;
  tsr_held_ = false;
  tsr_done_ = now_;
  settled_ = false;
  CatchUp();
}

inline bool Uart::NeedsClock() const {
  if (tsr_busy_ && !tsr_held_ && tsr_done_ > now_) return true;
  if (rx_active_ || !rx_.empty()) return true;
  return line_ && line_->InputReady();
}

inline int64_t Uart::Present() const {
  // While a pump round steps through events, an access happens at the step;
  // the serial timebase never runs behind a step already taken.
  if (step_to_ != kNever) return step_to_;
  return NeedsClock() ? SerialNowNs() : now_;
}

void Uart::Refresh() {
  now_ = std::max(now_, step_to_ != kNever ? step_to_ : SerialNowNs());
}

// Every register access comes here: the common case (nothing finished,
// nothing arriving) is a few tests.
inline bool Uart::CaughtUp() const {
  // (The line clears settled_ when its inputs change; a step is never at
  // kNever.)
  return settled_ && (step_to_ <= now_ || (step_to_ == kNever && !NeedsClock()));
}

inline void Uart::CatchUp() {
  if (!CaughtUp()) CatchUpFully();
}

void Uart::CatchUpFully() {
  now_ = std::max(now_, Present());
  if ((tsr_busy_ && tsr_done_ <= now_) || rx_active_ || (line_ && line_->InputReady()))
    CatchUpMoves();
  UpdateInputs();
  irq_stale_ = true;
  settled_ = line_ != nullptr;
}

void Uart::CatchUpMoves() {
  int64_t now = now_;
  while (tsr_busy_ && tsr_done_ <= now) {
    tsr_busy_ = false;
    int64_t at = tsr_done_;
    if (mcr_ & kMcrLoop) {
      Receive(RxChar{tsr_, 0}, at);
    } else if (line_) {
      // More follows while the holding register is full, and always on an
      // unpaced line, where the batch goes when the machine next waits.
      line_->SendTimed(uint8_t(tsr_ & DataMask()), !tx_.empty() || TxTimeNs() == 0);
    }
    if (!tx_.empty()) StartTransmitter(at, false);
  }
  // The far end sends while RTS is up; a character takes one character time.
  // A receiver found full one character time after it filled overruns for
  // every character that arrives meanwhile.
  bool feeding = line_ && !(mcr_ & kMcrLoop) && (mcr_ & kMcrRts) && line_->InputReady();
  if (!feeding) {
    rx_active_ = false;
  } else {
    int64_t ct = CharTimeNs();
    if (!rx_active_) {
      rx_active_ = true;
      rx_next_ = now + ct;
    }
    bool full_at_start = rx_.size() >= RxCapacity();
    while (rx_next_ <= now && line_->InputReady()) {
      if (rx_.size() >= RxCapacity() && !full_at_start) {
        rx_next_ = now + ct;  // the far end waits (the machine had no chance to read)
        break;
      }
      Receive(line_->TakeInput(), rx_next_);
      rx_next_ += ct;
    }
    if (!line_->InputReady()) rx_active_ = false;
  }
}

bool Uart::TimeoutDue(int64_t now) const {
  return now - rx_activity_ >= 4 * CharTimeNs();
}

inline uint8_t Uart::Identify() const {
  if ((ier_ & kIerLine) && (lsr_errors_ & (kLsrOe | kLsrPe | kLsrFe | kLsrBi))) return kIirLine;
  if (ier_ & kIerRx) {
    if (FifoMode()) {
      if (rx_.size() >= size_t(trigger_)) return kIirRx;
      if (!rx_.empty() && TimeoutDue(now_)) return kIirTimeout;
    } else if (!rx_.empty()) {
      return kIirRx;
    }
  }
  if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
  if ((ier_ & kIerModem) && msr_deltas_) return kIirModem;
  return kIirNone;
}

inline uint8_t Uart::CauseBelowThre() const {
  return (ier_ & kIerModem) && msr_deltas_ ? kIirModem : kIirNone;
}

inline void Uart::SetCause(uint8_t cause) {
  irq_stale_ = false;
  cause_ = cause;
  bool level = (mcr_ & kMcrOut2) && !(mcr_ & kMcrLoop) && cause_ != kIirNone;
  if (level != irq_line_.Level()) irq_line_.Set(level);
}

inline void Uart::UpdateIrq() {
  if (irq_stale_) SetCause(Identify());
}

inline uint8_t Uart::LsrFlow() const {
  uint8_t v = 0;
  if (!rx_.empty()) v |= kLsrDr;
  if (tx_.empty()) v |= kLsrThre;
  if (tx_.empty() && !tsr_busy_) v |= kLsrTemt;
  return v;
}

inline uint8_t Uart::ReadIir() {
  uint8_t id = irq_stale_ ? Identify() : cause_;
  if (id == kIirThre) {
    // Reading the cause clears it; nothing above it was pending, and
    // below it there is only the modem status.
    thre_pending_ = false;
    SetCause(CauseBelowThre());
  }
  uint8_t v = id;
  if (fifo_on_ && model_ == UartModel::k16550A) v |= kIirFifo;
  if (fifo_on_ && model_ == UartModel::k16550) v |= kIirFifoBroken;
  return v;
}

uint8_t Uart::In(uint16_t port) {
  int reg = port - base_;
  // A driver's service reads IIR and LSR for every character. With the
  // CPU's flag clear and nothing to catch up or to work out again, IIR is
  // the cause as it stands, and LSR (nothing latched, received or held)
  // changes nothing.
  if (!InterruptsEnabled() && !irq_stale_ && CaughtUp()) {
    if (reg == kIir) {
      lsr_last_ = false;
      return ReadIir();
    }
    if (reg == kLsr && !lsr_errors_ && rx_.empty() && !tsr_held_) {
      lsr_last_ = true;
      return LsrFlow();
    }
    if (reg == kIer) {  // a driver's IER kick reads it first
      lsr_last_ = false;
      return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    }
  }
  return Read(reg);
}

uint8_t Uart::Read(int reg) {
  Settled settled(*this);
  CatchUp();
  uint8_t v = 0xFF;
  switch (reg) {
    case kData:
      if (lcr_ & kLcrDlab) {
        v = dll_;
      } else {
        if (!rx_.empty()) {
          last_rbr_ = rx_.front().data;
          rx_.pop_front();
          rx_activity_ = now_;
          TopReached();
          irq_stale_ = true;
          settled_ = false;
        }
        v = last_rbr_;
      }
      break;
    case kIer:
      v = (lcr_ & kLcrDlab) ? dlm_ : ier_;
      break;
    case kIir:
      v = ReadIir();
      break;
    case kLcr:
      v = lcr_;
      break;
    case kMcr:
      v = mcr_;
      break;
    case kLsr: {
      // A program waiting on the chip for a held character has it sent.
      if (tsr_held_ && (!tx_.empty() || lsr_last_)) ReleaseHeld();
      if (lsr_errors_) irq_stale_ = true;
      v = lsr_errors_ | LsrFlow();
      if (FifoMode())
        for (size_t i = 0; i < rx_.size(); ++i)
          if (rx_[i].errors != 0) v |= kLsrFifoError;
      lsr_errors_ = 0;
      break;
    }
    case kMsr:
      v = msr_deltas_;
      if (inputs_.cts) v |= kMsrCts;
      if (inputs_.dsr) v |= kMsrDsr;
      if (inputs_.ri) v |= kMsrRi;
      if (inputs_.dcd) v |= kMsrDcd;
      if (msr_deltas_) irq_stale_ = true;
      msr_deltas_ = 0;
      break;
    case kScratch:
      v = model_ == UartModel::k8250 ? 0xFF : scr_;
      break;
    default:
      break;
  }
  lsr_last_ = reg == kLsr;
  UpdateIrq();
  return v;
}

inline bool Uart::PassesShifter() const {
  return !tsr_busy_ && tx_.empty() && TxTimeNs() == 0 && line_ && (in_round_ || ServingIrq());
}

inline void Uart::SendThroughShifter(uint8_t value, bool was_stale) {
  tx_busy_since_ = tsr_done_ = now_;
  line_->SendTimed(uint8_t(value & DataMask()), true);
  thre_pending_ = true;
  // The empty holding register outranks only the modem status.
  if (!was_stale && (ier_ & kIerThre) && (cause_ == kIirNone || cause_ == kIirModem))
    SetCause(kIirThre);
  else
    irq_stale_ = was_stale;
}

void Uart::Out(uint16_t port, uint8_t value) {
  int reg = port - base_;
  if (!InterruptsEnabled() && !(lcr_ & kLcrDlab)) {
    // With the CPU's flag clear nothing is served before the write.
    if (reg == kIer && value == ier_) {
      // Rewriting IER as it is (a driver's service does it for every
      // character) changes nothing: what the chip has to catch up waits for
      // the next access.
      lsr_last_ = false;
      return;
    }
    // Nothing to catch up: IER moves only interrupts, and the character a
    // driver's service writes passes the shifter of an unpaced line or
    // waits behind a busy one, starting nothing.
    if (reg == kIer && CaughtUp()) {
      lsr_last_ = false;
      SetIer(value);
      UpdateIrq();
      return;
    }
    if (reg == kData && !irq_stale_ && !tsr_held_ && CaughtUp()) {
      if (!tsr_busy_ && unpaced_ && PassesShifter()) {
        lsr_last_ = false;
        SendThroughShifter(value, false);
        return;
      }
      if (tsr_busy_ && tx_.size() < TxCapacity()) {
        lsr_last_ = false;
        FillHolding(value, false);
        return;
      }
    }
  }
  Write(reg, value);
}

inline void Uart::SetIer(uint8_t value) {
  // Enabling the THRE interrupt while the holding register is empty raises
  // it at once.
  if ((value & kIerThre) && !(ier_ & kIerThre) && tx_.empty()) thre_pending_ = true;
  ier_ = value & 0x0F;
  irq_stale_ = true;
}

inline void Uart::FillHolding(uint8_t value, bool was_stale) {
  thre_pending_ = false;
  tx_.push_back(value);
  // Only a THRE cause goes.
  if (was_stale)
    irq_stale_ = true;
  else if (cause_ == kIirThre)
    SetCause(CauseBelowThre());
}

void Uart::Write(int reg, uint8_t value) {
  Settled settled(*this);
  CatchUp();
  lsr_last_ = false;
  // A write may start something timed: the chip is caught up in full from
  // here on (IER and the scratch register only move interrupts).
  bool was_settled = settled_;
  bool was_stale = irq_stale_;
  if (reg != kIer && reg != kScratch) settled_ = false;
  irq_stale_ = true;
  // A held character leaves before one that would find no room, and before
  // the format, the break or the loopback changes.
  if (tsr_held_ && (reg == kLcr || reg == kMcr || (reg == kData && !tx_.empty()))) ReleaseHeld();
  switch (reg) {
    case kData:
      if (lcr_ & kLcrDlab) {
        dll_ = value;
        FormatChanged();
        break;
      }
      if (PassesShifter()) {
        settled_ = was_settled;  // nothing is under way
        SendThroughShifter(value, was_stale);
        break;
      }
      if (tsr_busy_ && tx_.size() < TxCapacity()) {
        FillHolding(value, was_stale);  // behind the shifter
        break;
      }
      thre_pending_ = false;
      if (tx_.size() < TxCapacity()) {
        tx_.push_back(value);
      } else if (!FifoMode()) {
        tx_.back() = value;  // a full holding register is overwritten
      }
      if (!tsr_busy_) {
        // An idle transmitter starts now: it saved up no time while idle.
        if (TxTimeNs() > 0) Refresh();
        StartTransmitter(now_, true);
      }
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        dlm_ = value;
        FormatChanged();
        break;
      }
      SetIer(value);
      break;
    case kFcr: {
      if (model_ != UartModel::k16550 && model_ != UartModel::k16550A) break;
      bool on = value & kFcrEnable;
      bool had_tx = !tx_.empty();
      if (on != fifo_on_) {  // switching the FIFO clears both
        rx_.clear();
        tx_.clear();
      }
      fifo_on_ = on;
      if (on) {
        if (value & kFcrClearRx) rx_.clear();
        if (value & kFcrClearTx) tx_.clear();
        static constexpr int kTriggers[4] = {1, 4, 8, 14};
        trigger_ = kTriggers[value >> 6];
      }
      if (rx_.empty()) rx_activity_ = now_;
      if (had_tx && tx_.empty()) thre_pending_ = true;
      break;
    }
    case kLcr: {
      uint8_t old = lcr_;
      lcr_ = value;
      if ((old ^ value) & 0x3F) FormatChanged();
      if ((old ^ value) & kLcrBreak) {
        bool on = value & kLcrBreak;
        if (mcr_ & kMcrLoop) {
          Refresh();
          if (on) Receive(RxChar{0, RxChar::kBreak | RxChar::kFramingError}, now_);
        } else if (line_) {
          line_->SetBreak(on);
        }
      }
      break;
    }
    case kMcr: {
      bool was_loop = mcr_ & kMcrLoop;
      mcr_ = value & 0x1F;
      if (!was_loop || !(mcr_ & kMcrLoop)) DriveLine();
      CatchUp();  // inputs follow a loopback; raised RTS lets the far end send

      break;
    }
    case kScratch:
      if (model_ != UartModel::k8250) scr_ = value;
      break;
    default:  // LSR and MSR writes are for factory testing
      break;
  }
  UpdateIrq();
}

int64_t Uart::NextEvent() const {
  int64_t next = kNever;
  if (tsr_busy_ && !tsr_held_) next = std::min(next, tsr_done_);
  if (rx_active_) next = std::min(next, rx_next_);
  if (FifoMode() && !rx_.empty() && (ier_ & kIerRx) && !TimeoutDue(now_))
    next = std::min(next, rx_activity_ + 4 * CharTimeNs());
  return next;
}

void Uart::Prepare(std::vector<pollfd>&, int64_t& deadline) {
  if (tsr_held_) deadline = std::min<int64_t>(deadline, 0);  // this round sends it
  int64_t next = NextEvent();
  if (tsr_busy_ && !tsr_held_ && next == tsr_done_ && tsr_done_ - tx_busy_since_ > kQuickNs) {
    // A long run of output: each character is still served at its time when
    // the host looks, but the host looks only once in a while, and the
    // line's batch goes out with it. The first characters after a pause
    // (an echo, a prompt) are not held.
    int64_t rx = rx_active_ ? rx_next_ : kNever;
    next = std::min(rx, std::max(next, last_run_ + SerialLine::kBatchNs));
  }
  if (next != kNever) deadline = std::min(deadline, SerialToHostNs(next));
}

void Uart::RunTo(int64_t target) {
  // The time since the last look is gone through event by event, with the
  // interrupt service run at each one as the CPU would have (when its flag
  // allows): a driver that feeds the transmitter one character per interrupt
  // keeps the line busy, and one that drains the receiver in time loses
  // nothing, however coarse the rounds. A long gap (a stopped clock jumping
  // ahead) is caught up in one go past a bound.
  constexpr int kMaxSteps = 4096;
  int64_t outer = step_to_;
  for (int i = 0; i < kMaxSteps; ++i) {
    int64_t next = NextEvent();
    if (next > target) break;
    step_to_ = next;
    CatchUp();
    UpdateIrq();
    if (InterruptsEnabled()) ServeIrqs();
  }
  step_to_ = target;
  CatchUp();
  UpdateIrq();
  if (InterruptsEnabled()) ServeIrqs();
  step_to_ = outer;
}

void Uart::Settle() {
  // With the CPU's flag set, every interrupt the chip raised up to now has
  // been served before the access: a program never sees the chip in a state
  // its interrupt service would not have left it in. The access then happens
  // at that same moment.
  if (!NeedsClock()) {
    // Nothing timed is under way: only what was raised is served, and the
    // access reads the clock itself if it starts something timed.
    RunTo(now_);
    return;
  }
  int64_t now = SerialNowNs();
  RunTo(now);
  step_to_ = now;
}

void Uart::Service(const pollfd*, size_t, int64_t) {
  last_run_ = SerialNowNs();
  // What the round gives the chip to send costs it no time on an unpaced line.
  in_round_ = true;
  ReleaseHeld();
  RunTo(last_run_);
  in_round_ = false;
}

void Uart::FlushToLine() {
  // What the chip holds still goes out when the machine is switched off:
  // the holding register and the FIFO follow the character being sent.
  if (model_ == UartModel::kNone || (mcr_ & kMcrLoop) || !line_) return;
  CatchUp();
  settled_ = false;
  irq_stale_ = true;
  if (tsr_busy_) line_->SendTimed(uint8_t(tsr_ & DataMask()), false);
  for (size_t i = 0; i < tx_.size(); ++i) line_->SendTimed(uint8_t(tx_[i] & DataMask()), false);
  tsr_busy_ = false;
  tsr_held_ = false;
  tx_.clear();
}

void Uart::StoodStill(int64_t since) {
  if (model_ == UartModel::kNone || !line_ || (mcr_ & kMcrLoop) || !(mcr_ & kMcrRts)) return;
  if ((ier_ & kIerRx) && (mcr_ & kMcrOut2)) return;
  int64_t now = SerialNowNs();
  int64_t ct = CharTimeNs();
  int64_t at = rx_active_ ? rx_next_ : since + ct;
  // The host's share arrives in reads of its own; a peer that floods the
  // line for ever is not followed beyond a few.
  for (int reads = 0; reads < 16 && line_->InputReady(); ++reads) {
    while (line_->InputReady()) {
      Receive(line_->TakeInput(), std::min(at, now));
      at += ct;
    }
    line_->ReadPending();
  }
  rx_active_ = false;
  now_ = std::max(now_, now);
  settled_ = false;
  irq_stale_ = true;
}

}  // namespace pc
