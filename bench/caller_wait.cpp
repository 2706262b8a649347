// The idle wait for a key, on the host clock: how much CPU the door burns
// while the caller thinks, and what the ESC follow-up wait costs. A caller
// byte arrives after a set pause; the counters give CPU time per wall time.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include "bench/table_row.h"

#include <algorithm>
#include <string>

#include "comm/com_port.h"
#include "kit/core/door_state.h"
#include "kit/runtime/key_input.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/serial.h"

namespace {

int64_t CpuNs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The caller at the far end of a socket: sends its bytes once the host
// clock reaches the due time, and reads whatever the door sends.
class PausingCaller : public pc::PumpClient {
 public:
  explicit PausingCaller(int fd) : fd_(fd) { pc::AddPumpClient(this); }
  ~PausingCaller() override { pc::RemovePumpClient(this); }
  void SendAfter(int64_t pause_ns, std::string bytes) {
    due_ = pc::HostNowNs() + pause_ns;
    bytes_ = std::move(bytes);
  }
  void Prepare(std::vector<pollfd>&, int64_t& deadline) override {
    if (!bytes_.empty()) deadline = std::min(deadline, due_);
  }
  void Service(const pollfd*, size_t, int64_t now) override {
    char sink[512];
    while (read(fd_, sink, sizeof sink) > 0) {
    }
    if (bytes_.empty() || now < due_) return;
    if (write(fd_, bytes_.data(), bytes_.size()) == ssize_t(bytes_.size())) bytes_.clear();
  }

 private:
  int fd_;
  int64_t due_ = 0;
  std::string bytes_;
};

struct Call {
  Call() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    static std::string com1;
    com1 = "DOORPC_COM1=fd:" + std::to_string(fds[0]);
    static char console[] = "DOORPC_CONSOLE=none";
    static char* env[] = {com1.data(), console, nullptr};
    pc::Boot(0, nullptr, env);
    kit::StartSerialLayer();
    kit::DoorState& d = kit::Door();
    kit::PortDriver.OpenPortWithLine(d.Port, 0, 38400, 0, 8, 1, 5000, 5000, kit::kDefaultOptions);
    d.LocalMode = 0;
    d.CarrierWatch = 1;
    d.TimeLimitOn = 0;
    caller = new PausingCaller(fds[1]);
  }
  int fds[2] = {-1, -1};
  PausingCaller* caller = nullptr;
};

// One call for the whole program, as a door has.
Call& TheCall() {
  static auto* call = new Call();
  return *call;
}

void Run(benchmark::State& state, const std::string& bytes, int keys) {
  Call& call = TheCall();
  int64_t cpu = 0, wall = 0;
  for (auto _ : state) {
    call.caller->SendAfter(state.range(0) * 1'000'000, bytes);
    int64_t c0 = CpuNs(), w0 = pc::HostNowNs();
    try {
      for (int i = 0; i < keys; ++i) benchmark::DoNotOptimize(kit::GetKey());
    } catch (const pc::HaltRequest& h) {
      state.SkipWithError(("the call ended with " + std::to_string(h.code)).c_str());
      break;
    }
    cpu += CpuNs() - c0;
    wall += pc::HostNowNs() - w0;
  }
  state.counters["cpu_per_wall"] = double(cpu) / double(std::max<int64_t>(wall, 1));
  state.counters["cpu_us_per_wait"] =
      benchmark::Counter(double(cpu) / 1000.0 / double(state.iterations()));
}

// A key after a pause of range(0) ms.
void BM_IdleWaitForAKey(benchmark::State& state) {
  Run(state, "k", 1);
}
BENCHMARK(BM_IdleWaitForAKey)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// A lone ESC: the follow-up wait runs its full 25 ms.
void BM_LoneEscFollowUpWait(benchmark::State& state) {
  Run(state, "\033", 1);
}
BENCHMARK(BM_LoneEscFollowUpWait)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
