// A booted machine for the serial tests: DOORPC_ settings given as a list,
// the hand-driven clock, and register access to a COM port's UART.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace pc::testing {

class SerialMachine {
 public:
  explicit SerialMachine(std::vector<std::string> env) : env_(std::move(env)) {
    for (std::string& e : env_) ptrs_.push_back(e.data());
    ptrs_.push_back(nullptr);
    MachineClock().SetManual(LocalTime{2026, 3, 14, 6, 12, 0, 0, 0});
    Boot(0, nullptr, ptrs_.data());
  }
  ~SerialMachine() {
    Shutdown();
    MachineClock().SetHostTime();
  }
  SerialMachine(const SerialMachine&) = delete;
  SerialMachine& operator=(const SerialMachine&) = delete;

  // Lets `ns` pass on the hand-driven clock, then runs a pump round.
  static void Pass(int64_t ns) {
    MachineClock().Advance(ns);
    Pump(0);
  }

 private:
  std::vector<std::string> env_;
  std::vector<char*> ptrs_;
};

// Runs pump rounds until `done` holds, for at most five seconds of host time
// (generous: nothing here takes more than milliseconds).
inline bool PumpUntil(const std::function<bool()>& done) {
  int64_t give_up = HostNowNs() + 5'000'000'000;
  while (!done()) {
    if (HostNowNs() > give_up) return false;
    Pump(2'000'000);
  }
  return true;
}

// Reads from `fd` until `size` bytes came, end of file, or five seconds.
inline std::string ReadFd(int fd, size_t size) {
  std::string got;
  int64_t give_up = HostNowNs() + 5'000'000'000;
  while (got.size() < size && HostNowNs() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) {
      Pump(0);  // the machine may still hold output
      continue;
    }
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// Register access to the UART at `base`.
struct UartPorts {
  uint16_t base;
  uint8_t In(int reg) const { return PortIn(uint16_t(base + reg)); }
  void Out(int reg, uint8_t v) const { PortOut(uint16_t(base + reg), v); }
  void SetDivisor(uint16_t divisor, uint8_t lcr) const {
    Out(3, 0x80);
    Out(0, uint8_t(divisor));
    Out(1, uint8_t(divisor >> 8));
    Out(3, lcr);
  }
};

}  // namespace pc::testing
