// I/O ports: devices claim ranges; every access is a safe point.
#pragma once
#include <cstdint>

#include "pc/core/cpu.h"

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

void AttachIo(uint16_t first, uint16_t count, IoDevice* device);
void DetachIo(IoDevice* device);

namespace io_state {
// The device at every port (null: nobody claims it); made by the first
// claim. A plain pointer, as a driver's service makes several accesses a
// character.
inline IoDevice** ports = nullptr;
}  // namespace io_state

// Ports nobody claims read as FFh (an open bus) and ignore writes. Inside an
// interrupt handler a safe point does nothing: the test is made here, where
// it costs no call.
inline uint8_t PortIn(uint16_t port) {
  if (!ServingIrq()) SafePoint();
  IoDevice* d = io_state::ports ? io_state::ports[port] : nullptr;
  return d ? d->In(port) : 0xFF;
}
inline void PortOut(uint16_t port, uint8_t value) {
  IoDevice* d = io_state::ports ? io_state::ports[port] : nullptr;
  if (d) d->Out(port, value);
  if (!ServingIrq()) SafePoint();
}
uint16_t PortInW(uint16_t port);
void PortOutW(uint16_t port, uint16_t value);

}  // namespace pc
