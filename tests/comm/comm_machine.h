// A booted machine for the serial layer's tests: DOORPC_ settings given as a
// list, the hand-driven clock, the layer started, and a yield hook that lets
// time pass (and runs a test's script) whenever a wait gives up its slice.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "comm/com_port.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace kit::testing {

class CommMachine {
 public:
  // Every yield moves the clock on by this much.
  static constexpr int64_t kYieldStepNs = 100'000;

  explicit CommMachine(std::vector<std::string> env, pc::LocalTime start = {2026, 3, 14, 6, 12})
      : env_(std::move(env)) {
    for (std::string& e : env_) ptrs_.push_back(e.data());
    ptrs_.push_back(nullptr);
    pc::MachineClock().SetManual(start);
    pc::Boot(0, nullptr, ptrs_.data());
    StartSerialLayer();
    OnYield() = nullptr;
    pc::SetYieldHook(YieldStep);
  }
  ~CommMachine() {
    CloseAllPorts();
    pc::SetYieldHook(nullptr);
    OnYield() = nullptr;
    pc::Shutdown();
    pc::MachineClock().SetHostTime();
  }
  CommMachine(const CommMachine&) = delete;
  CommMachine& operator=(const CommMachine&) = delete;

  // Runs at every yield, after the clock moved on.
  static std::function<void()>& OnYield() {
    static std::function<void()> hook;
    return hook;
  }

  // Lets `ns` pass in steps of `step`, with a pump round after each, so the
  // interrupt service keeps up with the chip the way it would in real time.
  static void Pass(int64_t ns, int64_t step = 1'000'000) {
    for (int64_t done = 0; done < ns; done += step) {
      pc::MachineClock().Advance(step);
      pc::Pump(0);
    }
  }

  static pc::PairPeer& Peer(int com = 1) { return *pc::ComPeer(com); }

 private:
  static void YieldStep() {
    pc::MachineClock().Advance(kYieldStepNs);
    if (OnYield()) OnYield()();
  }
  std::vector<std::string> env_;
  std::vector<char*> ptrs_;
};

}  // namespace kit::testing
