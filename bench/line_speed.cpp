// The line from Print to the caller and back, against ceilings measured in
// the same run: an unpaced line (cps=max) with the local echo on, against
// raw socket writes; a line paced at 115200 bps, its rate and CPU, against a
// C sender waking every millisecond. Only what happens inside each timed
// region counts (the caller's key to the door's echo is measured on a door
// process, in bench_door_process). BENCH_TABLE=1 prints table rows.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/table_row.h"
#include "comm/com_port.h"
#include "kit/core/door_state.h"
#include "kit/core/kit_startup.h"
#include "kit/output/print.h"
#include "kit/runtime/key_input.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The machine with COM1 on one end of a socket pair and the kit's port open.
struct Door {
  int sv[2];
  explicit Door(const std::string& options) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::string com1 = "DOORPC_COM1=fd:" + std::to_string(sv[1]) + options;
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
  }
  ~Door() {
    kit::PortDriver.ClosePort(kit::Door().Port);
    pc::Shutdown();
    close(sv[0]);
    close(sv[1]);
  }
  int caller() const { return sv[0]; }
};

// Reads everything in a thread; `target` bytes set `done_at`, and only then
// `done`, so a reader of `done_at` waits for `done`.
struct Reader {
  std::atomic<int64_t> got{0};
  std::atomic<int64_t> target{INT64_MAX};
  std::atomic<bool> done{false};
  Clock::time_point done_at;
  std::thread thread;
  explicit Reader(int fd) {
    thread = std::thread([this, fd] {
      char buf[65536];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        if ((got += n) >= target && !done) {
          done_at = Clock::now();
          done = true;
        }
      }
    });
  }
  void Join(int fd) {
    shutdown(fd, SHUT_RDWR);
    thread.join();
  }
};

const kit::Text kLine =
    "Welcome to the board, caller! Today's files are listed below, newest first.";
constexpr int64_t kLineBytes = 75 + 2;

// Bytes a second from Print to the caller on an unpaced line.
double Unpaced(int lines) {
  Door door(",cps=max");
  Reader r(door.caller());
  r.target = int64_t(lines) * kLineBytes;
  auto t0 = Clock::now();
  for (int i = 0; i < lines; ++i) kit::PrintLine(kLine);
  kit::DrainOutput(kit::Door().Port, 182);
  while (!r.done && Clock::now() - t0 < std::chrono::seconds(30)) pc::Pump(50'000'000);
  double s = std::chrono::duration<double>(r.done_at - t0).count();
  r.Join(door.caller());
  return r.done ? double(r.target) / s : 0;
}

// The same bytes written straight to a socket, 4 KB at a time.
double RawSocket(int64_t bytes) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Reader r(sv[0]);
  r.target = bytes;
  std::string chunk(4096, 'x');
  auto t0 = Clock::now();
  for (int64_t sent = 0; sent < bytes;) {
    ssize_t n = write(sv[1], chunk.data(), size_t(std::min<int64_t>(4096, bytes - sent)));
    if (n > 0) sent += n;
  }
  while (!r.done) std::this_thread::yield();
  double s = std::chrono::duration<double>(r.done_at - t0).count();
  r.Join(sv[0]);
  close(sv[1]);
  return double(bytes) / s;
}

struct Paced {
  double cps, cpu_percent;
};

// A line at 11520 characters a second: the rate at the caller and the CPU.
Paced PacedLine(double seconds) {
  Door door(",cps=11520");
  Reader r(door.caller());
  int lines = int(11520 * seconds / double(kLineBytes));
  r.target = int64_t(lines) * kLineBytes;
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  for (int i = 0; i < lines; ++i) kit::PrintLine(kLine);
  while (!r.done && Clock::now() - t0 < std::chrono::seconds(60)) pc::Pump(50'000'000);
  double s = std::chrono::duration<double>(r.done_at - t0).count();
  double cpu = CpuSeconds() - cpu0;
  r.Join(door.caller());
  if (!r.done) return {0, 100};
  return {double(r.target) / s, 100.0 * cpu / s};
}

// A C sender keeping the same rate by waking every millisecond.
double CSenderCpu(double seconds) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Reader r(sv[0]);
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  int64_t sent = 0;
  char buf[64] = {};
  while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    double gone = std::chrono::duration<double>(Clock::now() - t0).count();
    int64_t due = int64_t(gone * 11520);
    if (due > sent && write(sv[1], buf, size_t(std::min<int64_t>(64, due - sent))) > 0) sent = due;
    usleep(1000);
  }
  double cpu = CpuSeconds() - cpu0;
  r.Join(sv[0]);
  close(sv[1]);
  return 100.0 * cpu / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bool table = bench::TableMode();
  using bench::Row;
  // `unpaced` or `paced` runs that figure alone.
  std::string only = argc > 1 ? argv[1] : "";
  auto runs = [&](const char* name) { return only.empty() || only == name; };

  if (runs("unpaced")) {
    double unpaced = Unpaced(20'000);
    double raw = RawSocket(20'000 * kLineBytes);
    Row("unpaced line, Print to the caller with the local echo on (MB/s)", unpaced / 1e6, raw / 1e6,
        ">= 10 MB/s", unpaced >= 10e6, table);
  }
  if (runs("paced")) {
    Paced paced = PacedLine(2.0);
    double c_cpu = CSenderCpu(2.0);
    Row("paced line at 115200 bps (% of a core)", paced.cpu_percent, c_cpu, "<= 1 %",
        paced.cpu_percent <= 1.0, table);
    Row("paced line at 115200 bps (chars/s)", paced.cps, 11520, "11520 +- 1 %",
        paced.cps >= 11520 * 0.99 && paced.cps <= 11520 * 1.01, table);
  }
  return 0;
}
