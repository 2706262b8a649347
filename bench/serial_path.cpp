// Host cost of the serial path: characters through the transmit ring, the
// interrupt service and the machine's UART to the far end of a pair line,
// and back through the receive ring.
#include <benchmark/benchmark.h>

#include "bench/table_row.h"

#include <string>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace {

char kCom1[] = "DOORPC_COM1=pair";
char* kEnv[] = {kCom1, nullptr};

struct Machine {
  Machine() {
    pc::MachineClock().SetManual(pc::LocalTime{2026, 3, 14, 6, 12, 0, 0, 0});
    pc::Boot(0, nullptr, kEnv);
    kit::StartSerialLayer();
    kit::PortDriver.OpenPortWithLine(port, 0, 115200, 0, 8, 1, 5000, 5000, 0x77);
    // Must follow the open, which allocates the record behind port and so supplies IoBase.
    kit::FifoControl(port->IoBase, true, 14);
  }
  ~Machine() {
    // Ports close while the machine is still up, because closing works on the UART's registers;
    // the clock goes back to host time last.
    kit::CloseAllPorts();
    pc::Shutdown();
    pc::MachineClock().SetHostTime();
  }
  kit::ComPort* port = nullptr;
};

// Moves the clock in 0.5 ms steps, about 5.8 characters at 115200, so the pump runs well before 16
// characters have passed; a remainder rounds up to a whole step.
void Pass(int64_t ns) {
  for (int64_t done = 0; done < ns; done += 500'000) {
    pc::MachineClock().Advance(500'000);
    pc::Pump(0);
  }
}

void BM_SendThroughUart(benchmark::State& state) {
  Machine m;
  pc::PairPeer& peer = *pc::ComPeer(1);
  std::string block(1000, 'x');
  for (auto _ : state) {
    for (char c : block) kit::PortDriver.WriteChar(m.port, uint8_t(c));
    // At 10 bits each they take 86.8 ms, which leaves about 3 ms to spare.
    Pass(90'000'000);  // 1000 characters at 115200
    benchmark::DoNotOptimize(peer.Take());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_SendThroughUart);

void BM_ReceiveThroughUart(benchmark::State& state) {
  Machine m;
  pc::PairPeer& peer = *pc::ComPeer(1);
  std::string block(1000, 'y');
  for (auto _ : state) {
    peer.Send(block);
    Pass(90'000'000);
    // Reading until RxCount is zero empties the ring, so the next 1000 characters fit its 5000
    // bytes again.
    uint8_t c;
    while (m.port->RxCount) kit::PortDriver.ReadChar(m.port, c);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_ReceiveThroughUart);

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
