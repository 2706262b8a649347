// The 8250-family UART at its eight I/O ports, register-accurate: divisor
// latch, IER, IIR with its priorities and FIFO bits, FCR, LCR, MCR (OUT2
// gates the IRQ line, loopback), LSR, MSR with delta bits, scratch. Bytes
// move through the transmitter and receiver one character time apiece at the
// speed that the divisor and LCR give (or faster, when the line is paced at
// more characters a second than that), timed on the serial timebase.
//
// An unpaced line takes characters as fast as the machine gives them: a run
// of output costs no time. The first character of a run, written by the
// program rather than its interrupt service, waits in the transmitter until
// the machine next looks at the host (a pump round), so what the program
// writes meanwhile gathers in its own buffers and goes out in one burst of
// interrupts. A program that waits on the chip for it (reads LSR twice, or
// finds the holding register full) gets it sent at once.
//
// The far end sends only while RTS is up, so a driver that holds its peer by
// dropping RTS loses nothing; a receiver left full for a character time
// overruns. In loopback the IRQ line stays down and the wire keeps its DTR
// and RTS levels.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/serial/chip_fifo.h"
#include "pc/serial/pic.h"
#include "pc/serial/serial_line.h"

namespace pc {

enum class UartModel : uint8_t {
  kNone,    // no chip at the address (the bus reads FFh)
  k8250,    // no scratch register
  k16450,   // scratch register, no FIFO
  k16550,   // FIFO bits answer 10b and the FIFO is not used
  k16550A,  // working 16-byte FIFOs
};

std::optional<UartModel> ParseUartModel(std::string_view name);

namespace uart {
// Register offsets.
constexpr int kData = 0, kIer = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
              kScratch = 7;
// IER
constexpr uint8_t kIerRx = 0x01, kIerThre = 0x02, kIerLine = 0x04, kIerModem = 0x08;
// IIR
constexpr uint8_t kIirNone = 0x01, kIirLine = 0x06, kIirRx = 0x04, kIirTimeout = 0x0C,
                  kIirThre = 0x02, kIirModem = 0x00, kIirFifo = 0xC0, kIirFifoBroken = 0x80;
// FCR
constexpr uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04;
// LCR
constexpr uint8_t kLcrBreak = 0x40, kLcrDlab = 0x80;
// MCR
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
// LSR
constexpr uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10,
                  kLsrThre = 0x20, kLsrTemt = 0x40, kLsrFifoError = 0x80;
// MSR
constexpr uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08,
                  kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr int kFifoSize = 16;
constexpr uint32_t kClock = 115200;  // divisor clock (1.8432 MHz / 16)
}  // namespace uart

class Uart : public IoDevice, public PumpClient {
 public:
  // `source` tells this chip apart from others sharing its IRQ line.
  Uart(uint16_t base, int irq, UartModel model, int source);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Joins the wire to `line` (nullptr: nothing on it) as the machine is
  // built: the line takes the chip's DTR, RTS and format.
  void Attach(SerialLine* line);
  // Moves the wire while the machine runs: the chip sees the change in its
  // modem status (delta bits) and drives nothing until its MCR is written.
  void Rewire(SerialLine* line);
  SerialLine* Line() const { return line_; }

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  void Prepare(std::vector<pollfd>& fds, int64_t& deadline) override;
  void Service(const pollfd* fds, size_t count, int64_t now) override;

  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }
  UartModel Model() const { return model_; }
  // Characters lost to overrun (the receiver was full).
  uint64_t Overruns() const { return overruns_; }
  // One character on the wire at the present settings, in nanoseconds.
  int64_t CharTimeNs() const;
  // What sending one takes (nothing on an unpaced line).
  int64_t TxTimeNs() const;
  // Hands what the transmitter still holds to the line at once (the machine
  // is being switched off).
  void FlushToLine();
  // The machine stood still from serial moment `since` until now (a host
  // program had it). A receiver nobody served meanwhile (its interrupts off)
  // got what the far end sent, one character time apart from then: the
  // FIFO keeps what it held and the rest overran, whatever the length. A
  // served one takes the input at the line's pace as ever.
  void StoodStill(int64_t since);

 private:
  // Brings the chip up to the present, serving its interrupts, for the span
  // of one register access.
  class Settled {
   public:
    explicit Settled(Uart& chip) : chip_(chip), outer_(chip.step_to_) {
      if (InterruptsEnabled() && outer_ == kNever) chip_.Settle();
    }
    ~Settled() { chip_.step_to_ = outer_; }
    Settled(const Settled&) = delete;
    Settled& operator=(const Settled&) = delete;

   private:
    Uart& chip_;
    int64_t outer_;
  };
  void Settle();  // see Settled
  void RunTo(int64_t target);
  // A working FIFO is enabled.
  bool FifoMode() const { return model_ == UartModel::k16550A && fifo_on_; }
  size_t RxCapacity() const { return FifoMode() ? uart::kFifoSize : 1; }
  size_t TxCapacity() const { return FifoMode() ? uart::kFifoSize : 1; }
  uint8_t DataMask() const { return uint8_t(0xFF >> (3 - (lcr_ & 3))); }
  // (The inline ones are defined in uart.cpp, the only place they are used.)
  // Whether catching up needs the present moment: something on its way
  // through the chip is timed beyond the moment it last saw. An idle chip
  // (or an unpaced transmitter, done as soon as written) reads no clock.
  inline bool NeedsClock() const;
  inline int64_t Present() const;
  void Refresh();                // the chip's moment brought to the present
  inline bool CaughtUp() const;  // catching up has nothing to do
  inline void CatchUp();
  void CatchUpFully();
  void CatchUpMoves();  // characters finished or arriving
  int64_t NextEvent() const;
  void Receive(RxChar c, int64_t at);
  // `written`: the character comes from a THR write (not from the holding
  // register behind a character just sent).
  void StartTransmitter(int64_t at, bool written);
  void ReleaseHeld();  // a held first character of a run leaves now
  void TopReached();
  ModemInputs CurrentInputs() const;
  inline void UpdateInputs();
  void RefreshInputs();
  void DriveLine();
  void FormatChanged();
  inline uint8_t Identify() const;  // IIR value (without FIFO bits)
  // LSR's DR, THRE and TEMT bits.
  inline uint8_t LsrFlow() const;
  inline uint8_t ReadIir();
  uint8_t Read(int reg);               // see In()
  void Write(int reg, uint8_t value);  // see Out()
  // Unpaced, and within a run: a character written passes the shifter at
  // once and the holding register is empty again.
  inline bool PassesShifter() const;
  inline void SendThroughShifter(uint8_t value, bool was_stale);
  inline void SetIer(uint8_t value);
  // A character written behind a busy shifter, with room for it.
  inline void FillHolding(uint8_t value, bool was_stale);
  bool TimeoutDue(int64_t now) const;
  inline void SetCause(uint8_t cause);  // the IRQ level follows
  // The cause once THRE is gone, when nothing above it was pending.
  inline uint8_t CauseBelowThre() const;
  inline void UpdateIrq();

  uint16_t base_;
  int irq_;
  UartModel model_;
  SerialLine* line_ = nullptr;
  bool unpaced_ = false;           // the line's `cps=max`
  mutable int64_t char_time_ = 0;  // CharTimeNs() for the key and wire below
  mutable uint32_t char_time_key_ = ~0u;
  mutable const SerialLine* char_time_line_ = nullptr;

  uint8_t dll_ = 0x0C, dlm_ = 0;  // 9600 until programmed
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
  bool fifo_on_ = false;  // FCR bit 0 (16550 and 16550A)
  int trigger_ = 1;
  uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI latched until LSR is read
  uint8_t msr_deltas_ = 0;
  ModemInputs inputs_;
  // The line's InputsVersion() when inputs_ was last taken from it (not in
  // loopback, where the chip's own MCR is its inputs).
  uint32_t inputs_seen_ = 0;
  bool inputs_known_ = false;
  uint8_t last_rbr_ = 0;

  ChipFifo<RxChar, uart::kFifoSize> rx_;
  ChipFifo<uint8_t, uart::kFifoSize> tx_;
  bool tsr_busy_ = false;
  bool tsr_held_ = false;  // unpaced: the first character of a run waits for a round
  bool in_round_ = false;  // a pump round is serving the chip
  bool lsr_last_ = false;  // the last access was an LSR read
  uint8_t tsr_ = 0;
  int64_t tsr_done_ = 0;
  bool thre_pending_ = false;  // the THRE interrupt, until IIR is read or THR written
  bool rx_active_ = false;     // a character is on its way in from the line
  int64_t rx_next_ = 0;        // when that character is complete
  int64_t rx_activity_ = 0;    // last character in or out of the receive FIFO
  HeldIrqLine irq_line_;
  // Caught up in full at now_, and nothing that moves characters changed
  // since (no write that starts one, no input waiting on the line, inputs as
  // the line last said: the line clears it when they change): catching up
  // at that same moment has nothing to do.
  bool settled_ = false;
  // Something the IRQ level depends on changed since it was worked out.
  bool irq_stale_ = true;
  uint8_t cause_ = uart::kIirNone;  // Identify() as of then
  int64_t now_ = 0;                 // serial time of the last catch-up
  int64_t step_to_ = kNever;        // while a pump round steps through events: its time
  uint64_t overruns_ = 0;
  int64_t tx_busy_since_ = 0;  // the transmitter has sent without a pause since
  int64_t last_run_ = 0;       // serial time of the last pump round
  // Output this long without a pause counts as a long run.
  static constexpr int64_t kQuickNs = 1'000'000;
};

}  // namespace pc
