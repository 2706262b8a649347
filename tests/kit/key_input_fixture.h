// A remote call on the hand-driven clock: COM1 joined to an in-process
// caller, the port opened by the UART driver as the kit opens it, and a
// yield hook that moves the clock on and plays scheduled events of the
// caller (bytes, a hang-up) when their time comes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/com_port.h"
#include "kit/core/door_state.h"
#include "kit/runtime/key_input.h"
#include "modem/hayes_modem.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace kit::keytest {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t kYieldLimit = 2'000'000;

// What the hook does at a moment of machine time (ns after the start).
struct CallerEvent {
  int64_t at;
  std::function<void()> act;
};

class RemoteCall : public ::testing::Test {
 protected:
  void SetUp() override {
    static char com1[] = "DOORPC_COM1=pair";
    static char console[] = "DOORPC_CONSOLE=none";
    static char* env[] = {com1, console, nullptr};
    static char name[] = "DOOR";
    static char* argv[] = {name, nullptr};
    pc::Boot(1, argv, env);
    pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 12, 0, 0, 0});
    start_ns_ = pc::MachineClock().NowNs();
    StartSerialLayer();
    ResetDoorState();
    KeyInputStartup();
    SetSysopKeyHandler(nullptr);
    peer_ = pc::ComPeer(1);
    ASSERT_NE(peer_, nullptr);
    peer_->SetCarrier(true);
    DoorState& d = Door();
    PortDriver.OpenPortWithLine(d.Port, 0, 38400, 0, 8, 1, 5000, 5000, kDefaultOptions);
    ASSERT_NE(d.Port, nullptr) << "CommStatus " << GetCommStatus();
    HardwareFlowOn(d.Port, 4000, 500, kHoldWithRts | kObeyCts);
    NewModem(d.Modem, d.Port);
    ASSERT_NE(d.Modem, nullptr);
    d.LocalMode = 0;
    d.CarrierWatch = 1;
    d.TimeLimitOn = 0;
    current_ = this;
    pc::SetYieldHook(&RemoteCall::Hook);
  }

  void TearDown() override {
    pc::SetYieldHook(nullptr);
    current_ = nullptr;
    SetSysopKeyHandler(nullptr);
    DoorState& d = Door();
    if (d.Modem) DisposeModem(d.Modem);
    d.Modem = nullptr;
    if (d.Port) PortDriver.ClosePort(d.Port);
    pc::MachineClock().SetHostTime();
    pc::Shutdown();
  }

  // Machine time since the start of the test.
  int64_t Elapsed() const { return pc::MachineClock().NowNs() - start_ns_; }

  // The caller does `act` once the clock reaches `at`.
  void At(int64_t at, std::function<void()> act) { events_.push_back({at, std::move(act)}); }
  void SendAt(int64_t at, std::string bytes) {
    At(at, [this, bytes] { peer_->Send(bytes); });
  }

  // Runs `body`, which is to end the program, and answers its exit code (-1
  // when it returned instead).
  int ExitCodeOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const pc::HaltRequest& h) {
      return h.code;
    }
    return -1;
  }

  // Everything the caller has received so far.
  std::string Received() {
    received_ += peer_->Take();
    return received_;
  }

  pc::PairPeer* peer_ = nullptr;
  int64_t step_ns_ = kMs;  // machine time each yield lets pass
  int64_t yields_ = 0;
  std::vector<CallerEvent> events_;

 private:
  static void Hook() {
    RemoteCall* self = current_;
    if (!self) return;
    // A wait that never ends shows as a failure, not as a hung test.
    if (++self->yields_ > kYieldLimit) throw std::runtime_error("the machine waits for ever");
    pc::MachineClock().Advance(self->step_ns_);
    int64_t now = self->Elapsed();
    // Events may schedule more events; take the due ones first.
    std::vector<CallerEvent> due;
    for (auto it = self->events_.begin(); it != self->events_.end();) {
      if (it->at <= now) {
        due.push_back(std::move(*it));
        it = self->events_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& e : due) e.act();
    self->received_ += self->peer_->Take();
  }

  static inline RemoteCall* current_ = nullptr;
  int64_t start_ns_ = 0;
  std::string received_;
};

}  // namespace kit::keytest
