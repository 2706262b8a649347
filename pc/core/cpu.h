// The CPU as the kit sees it: the interrupt flag, software interrupts through
// the vector table, and host functions behind vectors into the ROM.
#pragma once
#include <cstdint>
#include <functional>

#include "pc/core/memory.h"

namespace pc {

struct Registers {
  uint16_t AX = 0, BX = 0, CX = 0, DX = 0, BP = 0, SI = 0, DI = 0, DS = 0, ES = 0, Flags = 0;

  static constexpr uint16_t kCarry = 0x0001;
  static constexpr uint16_t kZero = 0x0040;
  static constexpr uint16_t kInterrupt = 0x0200;

  uint8_t AL() const { return uint8_t(AX); }
  uint8_t AH() const { return uint8_t(AX >> 8); }
  uint8_t BL() const { return uint8_t(BX); }
  uint8_t BH() const { return uint8_t(BX >> 8); }
  uint8_t CL() const { return uint8_t(CX); }
  uint8_t CH() const { return uint8_t(CX >> 8); }
  uint8_t DL() const { return uint8_t(DX); }
  uint8_t DH() const { return uint8_t(DX >> 8); }
  void SetAL(uint8_t v) { AX = uint16_t((AX & 0xFF00) | v); }
  void SetAH(uint8_t v) { AX = uint16_t((AX & 0x00FF) | (v << 8)); }
  void SetBL(uint8_t v) { BX = uint16_t((BX & 0xFF00) | v); }
  void SetBH(uint8_t v) { BX = uint16_t((BX & 0x00FF) | (v << 8)); }
  void SetCL(uint8_t v) { CX = uint16_t((CX & 0xFF00) | v); }
  void SetCH(uint8_t v) { CX = uint16_t((CX & 0x00FF) | (v << 8)); }
  void SetDL(uint8_t v) { DX = uint16_t((DX & 0xFF00) | v); }
  void SetDH(uint8_t v) { DX = uint16_t((DX & 0x00FF) | (v << 8)); }
  bool Carry() const { return Flags & kCarry; }
  void SetCarry(bool on) { Flags = uint16_t(on ? Flags | kCarry : Flags & ~kCarry); }
  bool Zero() const { return Flags & kZero; }
  void SetZero(bool on) { Flags = uint16_t(on ? Flags | kZero : Flags & ~kZero); }
};

// The CPU's state that every port access and safe point looks at, kept
// where those checks can be inlined.
namespace cpu_state {
inline bool interrupt_flag = true;
inline int irq_depth = 0;  // hardware interrupt handlers running
// The interrupt controller may have a request for the CPU: it clears this
// while it has none, so a safe point costs no call into it.
inline bool irq_requested = true;
}  // namespace cpu_state

// The interrupt flag.
inline bool InterruptsEnabled() {
  return cpu_state::interrupt_flag;
}
void Cli();
void Sti();  // a safe point: pending IRQs are served

// pushf / cli ... popf. Nests; the end of the outermost section is a safe point.
inline void SafePoint();  // (below; pump.h tells what it does)

class InterruptsOff {
 public:
  InterruptsOff() : was_enabled_(cpu_state::interrupt_flag) { cpu_state::interrupt_flag = false; }
  ~InterruptsOff() {
    cpu_state::interrupt_flag = was_enabled_;
    if (was_enabled_) SafePoint();
  }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool was_enabled_;
};

// A host function that an interrupt vector or far call can reach.
using HostHandler = std::function<void(Registers&)>;

// Registers a host function in the ROM's handler area and returns its address
// there. Installing it is then ordinary vector traffic.
FarPtr RegisterRomHandler(HostHandler handler);
// Drops a handler registered earlier (its ROM slot becomes a bare IRET).
void UnregisterRomHandler(FarPtr where);
bool IsRomHandler(FarPtr where);
// Forgets every handler (a fresh boot).
void ResetRomHandlers();

// The vector table at 0000:0000.
FarPtr GetVector(uint8_t n);
void SetVector(uint8_t n, FarPtr where);

// Software interrupt n: runs whatever the vector points at. A vector that does
// not lead to a host function behaves as a bare IRET. A BIOS or DOS call is a
// safe point.
void Intr(uint8_t n, Registers& regs);
// Far call to an address (used to chain to a saved vector).
void CallFar(FarPtr where, Registers& regs);

// Served at safe points when the interrupt flag is set.
class IrqController {
 public:
  virtual ~IrqController() = default;
  // The vector of the highest-priority pending, unmasked request, marking it
  // in service; -1 when none is pending.
  virtual int Acknowledge() = 0;
  virtual bool Pending() const = 0;
};
void SetIrqController(IrqController* controller);
// Runs the handlers of pending hardware interrupts, if the flag allows.
void ServePendingIrqs();
inline void ServeIrqs() {
  if (cpu_state::irq_requested) ServePendingIrqs();
}
// Whether a hardware interrupt's handler is running.
inline bool ServingIrq() {
  return cpu_state::irq_depth > 0;
}

namespace pump_state {
// Safe points left before one looks at the host's clock (0: the next one
// does, or runs the round asked for).
inline int countdown = 0;
}  // namespace pump_state
void SafePointLooks();  // (pump.cpp) the safe point that looks

inline void SafePoint() {
  // An interrupt handler runs to its end before the machine moves on.
  if (ServingIrq()) return;
  if (--pump_state::countdown <= 0) {
    SafePointLooks();
    return;
  }
  ServeIrqs();
}

}  // namespace pc
