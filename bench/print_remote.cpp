// Characters per second from Print to the far end of a socket: the whole
// output path (codes, local echo, SendChar, the transmit ring, the interrupt
// service, the machine's UART at 115200 bps and the fd line), on the host
// clock, with a thread playing the caller.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>
#include "bench/table_row.h"

#include <atomic>
#include <string>
#include <thread>

#include "comm/com_port.h"
#include "kit/core/door_state.h"
#include "kit/core/kit_startup.h"
#include "kit/output/print.h"
#include "pc/machine.h"

namespace {

void BM_PrintToSocket(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::string com1 = "DOORPC_COM1=fd:" + std::to_string(sv[1]);
  char console[] = "DOORPC_CONSOLE=none";
  char* env[] = {com1.data(), console, nullptr};
  pc::Boot(0, nullptr, env);
  kit::StartKitUnits();
  kit::DoorState& d = kit::Door();
  d.LocalMode = 0;
  d.AnsiOn = 1;
  kit::PortDriver.OpenPortAsIs(d.Port, 0, d.RxBufferSize, d.TxBufferSize);
  kit::DriveDtr(d.Port, true);
  kit::DriveRts(d.Port, true);

  std::atomic<int64_t> received{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    char buf[4096];
    while (!done) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n <= 0) break;
      received += n;
    }
  });

  // A line of a real screen: colour codes and plain text.
  const kit::Text line =
      "@X0FWelcome @X07to the board, |14caller|07! Today's files are listed below.";
  for (auto _ : state) kit::PrintLine(line);
  // Only what reached the caller while the clock ran counts.
  int64_t in_time = received.load();
  kit::DrainOutput(d.Port, 182);
  done = true;
  shutdown(sv[0], SHUT_RDWR);
  caller.join();
  state.SetBytesProcessed(in_time);
  state.counters["cps"] = benchmark::Counter(double(in_time), benchmark::Counter::kIsRate);
  kit::PortDriver.ClosePort(d.Port);
  pc::Shutdown();
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_PrintToSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
