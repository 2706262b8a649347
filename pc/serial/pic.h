// The two 8259 programmable interrupt controllers: the master at ports
// 20h/21h serving IRQ 0-7, the slave at A0h/A1h serving IRQ 8-15 through the
// master's IRQ 2. Devices raise and lower their IRQ lines; the CPU takes the
// highest-priority request at its safe points.
#pragma once
#include <cstdint>

#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"

namespace pc {

// One 8259.
class Pic8259 {
 public:
  explicit Pic8259(uint8_t vector_base);

  uint8_t Read(bool a0);
  void Write(bool a0, uint8_t value);

  // The level of input `line` (0-7). Edge mode latches rising edges; level
  // mode requests while the line is high.
  void SetLine(int line, bool high) {
    uint8_t bit = uint8_t(1 << line);
    bool was = lines_ & bit;
    lines_ = uint8_t(high ? lines_ | bit : lines_ & ~bit);
    if (level_mode_) {
      irr_ = uint8_t(high ? irr_ | bit : irr_ & ~bit);
    } else if (high && !was) {
      irr_ |= bit;
    } else if (!high) {
      // A request whose line fell before it was acknowledged is withdrawn
      // (the CPU would take a spurious IRQ 7); this board simply drops it.
      irr_ = uint8_t(irr_ & ~bit);
    }
    PublishRequest();
  }

  // The input this chip would present to the CPU now, or -1.
  int Highest() const;
  // Marks `line` in service and clears its request; returns the vector.
  uint8_t Acknowledge(int line);

  uint8_t VectorBase() const { return base_; }
  // The chip that talks to the CPU keeps the CPU's request flag up to date.
  void DriveCpuRequest(bool* flag) {
    cpu_request_ = flag;
    PublishRequest();
  }

 private:
  uint8_t ByPriority(uint8_t lines) const;  // bit p: the line of priority p (0 = highest)
  int LineOfPriority(int priority) const;
  int HighestInService() const;
  void Eoi(int line);
  void PublishRequest() {
    if (cpu_request_) *cpu_request_ = (irr_ & ~imr_) != 0;
  }
  bool* cpu_request_ = nullptr;

  uint8_t base_;
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
  uint8_t lines_ = 0;  // input levels
  int lowest_ = 7;     // the line with the lowest priority (rotation)
  bool level_mode_ = false;
  bool read_isr_ = false;
  bool special_mask_ = false;
  bool auto_eoi_ = false;
  bool rotate_on_auto_eoi_ = false;
  int init_step_ = 0;  // 0 = ready; 2-4 = waiting for ICW2-ICW4
  bool need_icw4_ = false;
  bool single_ = false;
};

// The master and the slave cascaded on IRQ 2, as the IrqController of the CPU.
class InterruptControllers : public IrqController, public IoDevice {
 public:
  InterruptControllers();
  int Acknowledge() override;
  bool Pending() const override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // Drives IRQ `irq` from one of up to 32 sources (devices sharing a line,
  // like COM1 and COM3 on IRQ 4): the line is high while any source is.
  void SetIrq(int irq, bool high, int source = 0) {
    if (irq < 0 || irq > 15 || source < 0 || source > 31) return;
    uint32_t bit = uint32_t(1) << source;
    uint32_t was = sources_[irq];
    sources_[irq] = high ? was | bit : was & ~bit;
    if ((was != 0) == (sources_[irq] != 0)) return;  // another source holds the line
    high = sources_[irq] != 0;
    if (irq < 8) {
      if (irq != kCascadeLine) master_.SetLine(irq, high);
    } else {
      slave_.SetLine(irq - 8, high);
      Cascade();
    }
  }
  Pic8259& Master() { return master_; }
  Pic8259& Slave() { return slave_; }

 private:
  static constexpr int kCascadeLine = 2;
  void Cascade();
  uint32_t sources_[16] = {};
  Pic8259 master_;
  Pic8259 slave_;
};

// Builds both controllers as the BIOS leaves them (vector bases 08h and 70h,
// only the timer, keyboard and cascade inputs unmasked) and attaches them.
void InstallPics();
void ShutdownPics();
// The machine's controllers (installed by InstallPics).
InterruptControllers& Pics();
class HeldIrqLine;

namespace pic_state {
// The installed controllers (a plain pointer: a device's IRQ line moves with
// every character).
inline InterruptControllers* installed = nullptr;
// The lines whose moves are held back (see HeldIrqLine), the one held last
// first.
inline HeldIrqLine* held = nullptr;
// Tells the controllers what every held line's moves came to.
void ReleaseHeldLines();
}  // namespace pic_state

// Raises or lowers IRQ line 0-15 on behalf of `source` (0-31).
inline void SetIrqLine(int irq, bool high, int source = 0) {
  if (pic_state::held) pic_state::ReleaseHeldLines();
  if (pic_state::installed) pic_state::installed->SetIrq(irq, high, source);
}

// A device's IRQ line whose moves are held back while an interrupt handler
// runs: a UART's line falls and rises with every character its handler
// sends, and nothing looks at the controllers until the handler touches them
// (an EOI), another line moves, or the CPU asks for the next interrupt. Then
// the controllers learn what the moves came to, edges included: a line that
// fell and rose again is a new request.
class HeldIrqLine {
 public:
  HeldIrqLine(int irq, int source) : irq_(irq), source_(source) {}
  ~HeldIrqLine();
  HeldIrqLine(const HeldIrqLine&) = delete;
  HeldIrqLine& operator=(const HeldIrqLine&) = delete;

  void Set(bool high) {
    if (!ServingIrq()) {
      SetNow(high);
      return;
    }
    if (told_ && !high) fell_ = true;
    want_ = high;
    if (!held_ && (want_ != told_ || fell_)) Hold();
  }
  bool Level() const { return want_; }
  // The held moves reach the controllers.
  void Release();

 private:
  void SetNow(bool high);
  void Hold();
  int irq_, source_;
  bool told_ = false;  // the level the controllers have
  bool want_ = false;  // the device's level
  bool fell_ = false;  // it fell since the controllers last heard of it
  bool held_ = false;
  HeldIrqLine* next_held_ = nullptr;  // the line held before this one
};

}  // namespace pc
