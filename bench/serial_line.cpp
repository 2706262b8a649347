// Host cost of moving the caller's output: through a line into a socket, and
// through the UART's registers and transmitter into a line.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/table_row.h"

#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"
#include "pc/serial/uart.h"

namespace {

class Machine {
 public:
  // The pointer is taken from the string inside env_, which lives as long as the machine, and the
  // null entry ends the list.
  explicit Machine(std::string com1) : env_{std::move(com1)} {
    ptrs_ = {env_[0].data(), nullptr};
    pc::Boot(0, nullptr, ptrs_.data());
  }
  ~Machine() { pc::Shutdown(); }

 private:
  std::vector<std::string> env_;
  std::vector<char*> ptrs_;
};

void BM_LineToSocket(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Machine m("DOORPC_COM1=fd:" + std::to_string(sv[0]) + (state.range(0) ? ",telnet,utf8" : ""));
  pc::SerialLine& line = *pc::ComLine(1);
  std::vector<char> sink(1 << 16);
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) line.Send(uint8_t(i));
    pc::Pump(0);
    // MSG_DONTWAIT ends the loop once the socket is empty; without this draining, its buffer would
    // fill up over the passes.
    while (recv(sv[1], sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
  close(sv[1]);
}
BENCHMARK(BM_LineToSocket)->Arg(0)->Arg(1);

// 16 characters per FIFO load at 115200 baud, the clock moved on by hand.
void BM_UartTransmitFifo(benchmark::State& state) {
  pc::MachineClock().SetManual(pc::LocalTime{2026, 1, 1, 4, 0, 0, 0, 0});
  {
    Machine m("DOORPC_COM1=pair");
    // Bit 7 of the line control register turns 0x3F8 and 0x3F9 into the divisor, here 1 for 115200
    // baud; the later 0x03 selects 8N1 and brings the data register back.
    pc::PortOut(0x3FB, 0x80);
    pc::PortOut(0x3F8, 1);
    pc::PortOut(0x3F9, 0);
    pc::PortOut(0x3FB, 0x03);
    pc::PortOut(0x3FA, 0x07);
    pc::PortOut(0x3FC, 0x03);
    pc::PairPeer& peer = *pc::ComPeer(1);
    // One character time beyond the 16 loaded lets the transmitter empty before the next load: 17
    // times 10 bits at 115200 is about 1.48 ms.
    int64_t load_time = 17 * pc::ComUart(1)->CharTimeNs();
    for (auto _ : state) {
      for (int i = 0; i < 16; ++i) pc::PortOut(0x3F8, uint8_t('A' + i));
      pc::MachineClock().Advance(load_time);
      pc::Pump(0);
      benchmark::DoNotOptimize(peer.Take());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 16);
  }
  // The block above has already shut the machine down, so it never sees the clock change.
  pc::MachineClock().SetHostTime();
}
BENCHMARK(BM_UartTransmitFifo);

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
