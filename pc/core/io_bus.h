// I/O ports: devices claim ranges; every access is a safe point.
#pragma once
#include <cstdint>

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

void AttachIo(uint16_t first, uint16_t count, IoDevice* device);
void DetachIo(IoDevice* device);

// Ports nobody claims read as FFh (an open bus) and ignore writes.
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
uint16_t PortInW(uint16_t port);
void PortOutW(uint16_t port, uint16_t value);

}  // namespace pc
