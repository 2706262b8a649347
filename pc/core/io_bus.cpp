#include "pc/core/io_bus.h"

#include <array>
#include <cstdlib>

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

}  // namespace

void AttachIo(uint16_t first, uint16_t count, IoDevice* device) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) Ports()[p] = device;
}

void DetachIo(IoDevice* device) {
  for (auto& slot : Ports())
    if (slot == device) slot = nullptr;  // reading a zero page leaves it one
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
