#include "pc/core/io_bus.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "pc/core/pump.h"

namespace pc {
namespace {

using PortTable = std::array<IoDevice*, 0x10000>;

// A zeroed allocation this large comes as the host's zero pages: only the
// pages of ports a device claims take memory.
PortTable& Ports() {
  static auto* ports = static_cast<PortTable*>(std::calloc(1, sizeof(PortTable)));
  return *ports;
}

// The ranges each device was attached at, so a detach clears only those.
struct Attached {
  uint32_t first, end;
  IoDevice* device;
};
std::vector<Attached>& Ranges() {
  static auto* ranges = new std::vector<Attached>();
  return *ranges;
}

}  // namespace

void AttachIo(uint16_t first, uint16_t count, IoDevice* device) {
  uint32_t end = std::min<uint32_t>(uint32_t(first) + count, 0x10000);
  for (uint32_t p = first; p < end; ++p) Ports()[p] = device;
  Ranges().push_back({first, end, device});
}

void DetachIo(IoDevice* device) {
  std::vector<Attached>& ranges = Ranges();
  for (const Attached& r : ranges)
    if (r.device == device)
      for (uint32_t p = r.first; p < r.end; ++p)
        if (Ports()[p] == device) Ports()[p] = nullptr;
  std::erase_if(ranges, [device](const Attached& r) { return r.device == device; });
}

uint8_t PortIn(uint16_t port) {
  SafePoint();
  IoDevice* d = Ports()[port];
  return d ? d->In(port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  IoDevice* d = Ports()[port];
  if (d) d->Out(port, value);
  SafePoint();
}

uint16_t PortInW(uint16_t port) {
  uint8_t lo = PortIn(port);
  return uint16_t(lo | (PortIn(uint16_t(port + 1)) << 8));
}

void PortOutW(uint16_t port, uint16_t value) {
  PortOut(port, uint8_t(value));
  PortOut(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace pc
