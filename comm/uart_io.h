// Register access shared by the two halves of the UART driver.
#pragma once
#include <cstdint>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "pc/core/io_bus.h"

namespace kit::uart {

inline uint8_t In(uint16_t base, uint16_t reg) {
  return pc::PortIn(uint16_t(base + reg));
}
inline void Out(uint16_t base, uint16_t reg, uint8_t v) {
  pc::PortOut(uint16_t(base + reg), v);
}

// Polls LSR until `bit` is set. A chip that never reports it must not hang
// the node: the wait gives up after a bound far above one character time at
// the slowest rate, and answers whether the bit came.
bool WaitLineStatusLonger(uint16_t base, uint8_t bit);
inline bool WaitLineStatus(uint16_t base, uint8_t bit) {
  return (In(base, kLsr) & bit) || WaitLineStatusLonger(base, bit);
}

// Ports of the interrupt controllers.
constexpr uint16_t kPic1Command = 0x20, kPic1Mask = 0x21, kPic2Command = 0xA0, kPic2Mask = 0xA1;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kIerActive = 0x0D;   // received data, line status, modem status
constexpr uint8_t kIerSending = 0x0F;  // ... and transmit holding register empty

}  // namespace kit::uart
