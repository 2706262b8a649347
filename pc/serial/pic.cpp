#include "pc/serial/pic.h"

#include <bit>
#include <memory>

namespace pc {
namespace {

constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kIcw1Level = 0x08;
constexpr uint8_t kIcw4AutoEoi = 0x02;
constexpr uint8_t kOcw3 = 0x08;

std::unique_ptr<InterruptControllers>& Installed() {
  static auto* pics = new std::unique_ptr<InterruptControllers>();
  return *pics;
}

}  // namespace

Pic8259::Pic8259(uint8_t vector_base) : base_(uint8_t(vector_base & 0xF8)) {}

uint8_t Pic8259::Read(bool a0) {
  if (a0) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(bool a0, uint8_t value) {
  if (!a0 && (value & kIcw1)) {
    // ICW1 starts initialisation: everything is cleared.
    level_mode_ = value & kIcw1Level;
    need_icw4_ = value & kIcw1NeedIcw4;
    single_ = value & kIcw1Single;
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    lowest_ = 7;
    read_isr_ = false;
    special_mask_ = false;
    auto_eoi_ = false;
    rotate_on_auto_eoi_ = false;
    init_step_ = 2;
    PublishRequest();
    // In edge mode a line that is already high gives no request until it
    // falls and rises again.
    return;
  }
  if (a0 && init_step_ == 2) {
    base_ = uint8_t(value & 0xF8);
    init_step_ = single_ ? (need_icw4_ ? 4 : 0) : 3;
    return;
  }
  if (a0 && init_step_ == 3) {  // ICW3: cascade wiring, fixed on this board
    init_step_ = need_icw4_ ? 4 : 0;
    return;
  }
  if (a0 && init_step_ == 4) {
    auto_eoi_ = value & kIcw4AutoEoi;
    init_step_ = 0;
    return;
  }
  if (a0) {  // OCW1
    imr_ = value;
    if (level_mode_) irr_ = lines_;
    PublishRequest();
    return;
  }
  if (value & kOcw3) {
    if (value & 0x02) read_isr_ = value & 0x01;
    if (value & 0x40) special_mask_ = value & 0x20;
    return;
  }
  // OCW2: bits 7-5 are R, SL, EOI; bits 2-0 the line.
  int line = value & 7;
  switch (value >> 5) {
    case 1: {  // non-specific EOI: the highest-priority line in service
      int best = HighestInService();
      if (best >= 0) Eoi(best);
      break;
    }
    case 3:  // specific EOI
      Eoi(line);
      break;
    case 5: {  // rotate on non-specific EOI
      int best = HighestInService();
      if (best >= 0) {
        Eoi(best);
        lowest_ = best;
      }
      break;
    }
    case 4:  // rotate in automatic EOI mode (set)
      rotate_on_auto_eoi_ = true;
      break;
    case 0:  // rotate in automatic EOI mode (clear)
      rotate_on_auto_eoi_ = false;
      break;
    case 7:  // rotate on specific EOI
      Eoi(line);
      lowest_ = line;
      break;
    case 6:  // set priority
      lowest_ = line;
      break;
    default:  // 2: no operation
      break;
  }
}

void Pic8259::Eoi(int line) {
  // A request held back by this one is taken at the next safe point, which
  // serves IRQs without a pump round.
  isr_ = uint8_t(isr_ & ~(1 << line));
}

uint8_t Pic8259::ByPriority(uint8_t lines) const {
  // Rotated so that bit p is the line of priority p (0 the highest).
  const int shift = (lowest_ + 1) & 7;
  return uint8_t((lines >> shift) | (lines << ((8 - shift) & 7)));
}

int Pic8259::LineOfPriority(int priority) const {
  return (priority + lowest_ + 1) & 7;
}

int Pic8259::HighestInService() const {
  return isr_ ? LineOfPriority(std::countr_zero(ByPriority(isr_))) : -1;
}

int Pic8259::Highest() const {
  uint8_t requests = uint8_t(irr_ & ~imr_);
  if (!requests) return -1;
  uint8_t wanting = ByPriority(requests);
  uint8_t serving = ByPriority(isr_);
  if (special_mask_) {
    // Only the in-service lines themselves are held.
    wanting = uint8_t(wanting & ~serving);
    if (!wanting) return -1;
  } else if (serving && std::countr_zero(serving) <= std::countr_zero(wanting)) {
    return -1;  // the highest priority in service holds back equal and lower ones
  }
  return LineOfPriority(std::countr_zero(wanting));
}

uint8_t Pic8259::Acknowledge(int line) {
  uint8_t bit = uint8_t(1 << line);
  if (!level_mode_) irr_ = uint8_t(irr_ & ~bit);  // level mode follows the line
  PublishRequest();
  if (auto_eoi_) {
    if (rotate_on_auto_eoi_) lowest_ = line;
  } else {
    isr_ |= bit;
  }
  return uint8_t(base_ + line);
}

InterruptControllers::InterruptControllers() : master_(0x08), slave_(0x70) {}

void InterruptControllers::Cascade() {
  master_.SetLine(kCascadeLine, slave_.Highest() >= 0);
}

namespace pic_state {
void ReleaseHeldLines() {
  while (held) held->Release();
}
}  // namespace pic_state

HeldIrqLine::~HeldIrqLine() {
  Release();
  if (told_ && pic_state::installed) pic_state::installed->SetIrq(irq_, false, source_);
}

void HeldIrqLine::SetNow(bool high) {
  if (pic_state::held) pic_state::ReleaseHeldLines();
  want_ = high;
  if (high == told_) return;
  told_ = high;
  if (pic_state::installed) pic_state::installed->SetIrq(irq_, high, source_);
}

void HeldIrqLine::Hold() {
  held_ = true;
  next_held_ = pic_state::held;
  pic_state::held = this;
  cpu_state::irq_requested = true;  // the CPU's next look releases it
}

void HeldIrqLine::Release() {
  if (!held_) return;
  HeldIrqLine** at = &pic_state::held;
  while (*at != this) at = &(*at)->next_held_;
  *at = next_held_;
  held_ = false;
  InterruptControllers* pics = pic_state::installed;
  if (fell_ && told_) {
    told_ = false;  // the fall the controllers did not see
    if (pics) pics->SetIrq(irq_, false, source_);
  }
  fell_ = false;
  if (want_ != told_) {
    told_ = want_;
    if (pics) pics->SetIrq(irq_, want_, source_);
  }
}

bool InterruptControllers::Pending() const {
  if (pic_state::held) pic_state::ReleaseHeldLines();
  return master_.Highest() >= 0;
}

int InterruptControllers::Acknowledge() {
  if (pic_state::held) pic_state::ReleaseHeldLines();
  int line = master_.Highest();
  if (line < 0) return -1;
  if (line == kCascadeLine) {
    int sline = slave_.Highest();
    if (sline < 0) {  // the slave's request went away: spurious IRQ 7 of the master
      master_.Acknowledge(kCascadeLine);
      Cascade();
      return master_.VectorBase() + 7;
    }
    master_.Acknowledge(kCascadeLine);
    uint8_t v = slave_.Acknowledge(sline);
    Cascade();
    return v;
  }
  return master_.Acknowledge(line);
}

uint8_t InterruptControllers::In(uint16_t port) {
  if (pic_state::held) pic_state::ReleaseHeldLines();
  bool a0 = port & 1;
  return (port & 0x80) ? slave_.Read(a0) : master_.Read(a0);
}

void InterruptControllers::Out(uint16_t port, uint8_t value) {
  if (pic_state::held) pic_state::ReleaseHeldLines();
  bool a0 = port & 1;
  if (port & 0x80) {
    slave_.Write(a0, value);
    Cascade();
  } else {
    master_.Write(a0, value);
  }
}

void InstallPics() {
  ShutdownPics();
  auto& pics = Installed();
  pics = std::make_unique<InterruptControllers>();
  pic_state::installed = pics.get();
  // The BIOS's initialisation: edge triggered, cascaded, 8086 mode.
  const uint8_t init[2][4] = {{0x11, 0x08, 0x04, 0x01}, {0x11, 0x70, 0x02, 0x01}};
  for (int chip = 0; chip < 2; ++chip) {
    uint16_t port = chip ? 0xA0 : 0x20;
    pics->Out(port, init[chip][0]);
    for (int i = 1; i < 4; ++i) pics->Out(uint16_t(port + 1), init[chip][i]);
  }
  pics->Out(0x21, 0xF8);  // IRQ 0, 1 and the cascade open
  pics->Out(0xA1, 0xFF);
  AttachIo(0x20, 2, pics.get());
  AttachIo(0xA0, 2, pics.get());
  SetIrqController(pics.get());
  pics->Master().DriveCpuRequest(&cpu_state::irq_requested);
}

void ShutdownPics() {
  auto& pics = Installed();
  if (!pics) return;
  SetIrqController(nullptr);
  DetachIo(pics.get());
  pic_state::installed = nullptr;
  pics.reset();
}

InterruptControllers& Pics() {
  if (!Installed()) InstallPics();
  return *Installed();
}

}  // namespace pc
