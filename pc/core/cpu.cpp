#include "pc/core/cpu.h"

#include <memory>
#include <vector>

#include "pc/core/pump.h"

namespace pc {
namespace {

constexpr uint16_t kHandlerAreaOfs = 0x1000;
constexpr uint16_t kHandlerSlots = 0x1000;
constexpr uint8_t kIret = 0xCF;

bool& g_interrupt_flag = cpu_state::interrupt_flag;
IrqController* g_controller = nullptr;
int& g_irq_depth = cpu_state::irq_depth;

using HandlerSlot = std::unique_ptr<const HostHandler>;

// A handler replaced while handlers run is kept until the outermost one
// returns: it may be the one running (a copy of the function at every
// interrupt would allocate instead).
struct HandlerTable {
  std::vector<HandlerSlot> slots;
  std::vector<HandlerSlot> retired;
  int running = 0;
  void Set(size_t slot, HandlerSlot handler) {
    if (running > 0 && slots[slot]) retired.push_back(std::move(slots[slot]));
    slots[slot] = std::move(handler);
  }
};

HandlerTable& Table() {
  static auto* table = new HandlerTable();
  return *table;
}

void Dispatch(FarPtr where, Registers& regs) {
  if (!IsRomHandler(where)) return;  // a bare IRET
  HandlerTable& t = Table();
  size_t slot = where.Ofs - kHandlerAreaOfs;
  if (slot >= t.slots.size() || !t.slots[slot]) return;
  const HostHandler* handler = t.slots[slot].get();
  struct Running {  // also when the handler ends the program by unwinding
    HandlerTable& t;
    explicit Running(HandlerTable& table) : t(table) { ++t.running; }
    ~Running() {
      if (--t.running == 0) t.retired.clear();
    }
  } running(t);
  (*handler)(regs);
}

}  // namespace

void Cli() {
  g_interrupt_flag = false;
}
void Sti() {
  g_interrupt_flag = true;
  SafePoint();
}

FarPtr RegisterRomHandler(HostHandler handler) {
  auto& handlers = Table().slots;
  size_t slot = 0;
  while (slot < handlers.size() && handlers[slot]) ++slot;
  if (slot == handlers.size()) handlers.emplace_back();
  if (slot >= kHandlerSlots) return FarPtr();
  Table().Set(slot, handler ? std::make_unique<const HostHandler>(std::move(handler)) : nullptr);
  FarPtr where(kRomSeg, uint16_t(kHandlerAreaOfs + slot));
  *Mem().At(where) = kIret;
  return where;
}

void UnregisterRomHandler(FarPtr where) {
  if (!IsRomHandler(where)) return;
  auto& handlers = Table().slots;
  size_t slot = where.Ofs - kHandlerAreaOfs;
  if (slot < handlers.size()) Table().Set(slot, nullptr);
}

void ResetRomHandlers() {
  HandlerTable& t = Table();
  for (size_t slot = 0; slot < t.slots.size(); ++slot) t.Set(slot, nullptr);
  t.slots.clear();
}

bool IsRomHandler(FarPtr where) {
  return where.Seg == kRomSeg && where.Ofs >= kHandlerAreaOfs &&
         where.Ofs < kHandlerAreaOfs + kHandlerSlots;
}

FarPtr GetVector(uint8_t n) {
  return Mem().Far(0, uint16_t(n * 4));
}
void SetVector(uint8_t n, FarPtr where) {
  Mem().SetFar(0, uint16_t(n * 4), where);
}

void Intr(uint8_t n, Registers& regs) {
  SafePoint();
  Dispatch(GetVector(n), regs);
}

void CallFar(FarPtr where, Registers& regs) {
  Dispatch(where, regs);
}

void SetIrqController(IrqController* controller) {
  g_controller = controller;
  cpu_state::irq_requested = true;  // until the controller says otherwise
}

void ServePendingIrqs() {
  if (!g_controller || g_irq_depth > 8) return;
  // A controller that keeps requesting (level mode with automatic EOI) is
  // served a bounded number of times per safe point: the machine crawls
  // instead of hanging.
  for (int served = 0; served < 4096 && g_interrupt_flag && cpu_state::irq_requested; ++served) {
    int vector = g_controller->Acknowledge();  // -1: nothing the CPU may take
    if (vector < 0) break;
    // Interrupt entry clears the flag; IRET puts it back.
    bool saved = g_interrupt_flag;
    g_interrupt_flag = false;
    ++g_irq_depth;
    Registers regs;
    regs.Flags = Registers::kInterrupt;
    Dispatch(GetVector(uint8_t(vector)), regs);
    --g_irq_depth;
    g_interrupt_flag = saved;
  }
}

}  // namespace pc
