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
  void SetLine(int line, bool high);

  // The input this chip would present to the CPU now, or -1.
  int Highest() const;
  // Marks `line` in service and clears its request; returns the vector.
  uint8_t Acknowledge(int line);

  uint8_t VectorBase() const { return base_; }

 private:
  int PriorityOf(int line) const { return (line - lowest_ - 1) & 7; }  // 0 = highest
  void Eoi(int line);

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
  void SetIrq(int irq, bool high, int source = 0);
  Pic8259& Master() { return master_; }
  Pic8259& Slave() { return slave_; }

 private:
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
// Raises or lowers IRQ line 0-15 on behalf of `source` (0-31).
void SetIrqLine(int irq, bool high, int source = 0);

}  // namespace pc
