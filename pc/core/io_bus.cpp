#include "pc/core/io_bus.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

using PortTable = std::array<IoDevice*, 0x10000>;

// A zeroed allocation this large comes as the host's zero pages: only the
// pages of ports a device claims take memory. Made by the first claim; the
// accesses test the pointer instead of a static's guard.
PortTable* g_ports = nullptr;

PortTable& Ports() {
  if (!g_ports) g_ports = static_cast<PortTable*>(std::calloc(1, sizeof(PortTable)));
  return *g_ports;
}

IoDevice* DeviceAt(uint16_t port) {
  return g_ports ? (*g_ports)[port] : nullptr;
}

struct Claim {
  uint16_t first, count;
  IoDevice* device;
};

// The ranges claimed, so a device leaves without a walk over every port.
std::vector<Claim>& Claims() {
  static auto* claims = new std::vector<Claim>();
  return *claims;
}

}  // namespace

void AttachIo(uint16_t first, uint16_t count, IoDevice* device) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) Ports()[p] = device;
  Claims().push_back(Claim{first, count, device});
}

void DetachIo(IoDevice* device) {
  auto& claims = Claims();
  for (const Claim& c : claims) {
    if (c.device != device) continue;
    for (uint32_t p = c.first; p < uint32_t(c.first) + c.count && p < 0x10000; ++p)
      if (Ports()[p] == device) Ports()[p] = nullptr;
  }
  std::erase_if(claims, [device](const Claim& c) { return c.device == device; });
}

// Inside an interrupt handler a safe point does nothing: the test is made
// here, where it costs no call.
uint8_t PortIn(uint16_t port) {
  if (!ServingIrq()) SafePoint();
  IoDevice* d = DeviceAt(port);
  return d ? d->In(port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  IoDevice* d = DeviceAt(port);
  if (d) d->Out(port, value);
  if (!ServingIrq()) SafePoint();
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
