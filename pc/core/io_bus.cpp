#include "pc/core/io_bus.h"

#include <cstdlib>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

constexpr size_t kPortCount = 0x10000;

// A zeroed allocation this large comes as the host's zero pages: only the
// pages of ports a device claims take memory.
IoDevice** Ports() {
  if (!io_state::ports)
    io_state::ports = static_cast<IoDevice**>(std::calloc(kPortCount, sizeof(IoDevice*)));
  return io_state::ports;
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

uint16_t PortInW(uint16_t port) {
  uint8_t lo = PortIn(port);
  return uint16_t(lo | (PortIn(uint16_t(port + 1)) << 8));
}

void PortOutW(uint16_t port, uint16_t value) {
  PortOut(port, uint8_t(value));
  PortOut(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace pc
