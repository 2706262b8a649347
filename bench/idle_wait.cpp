// CPU time of a booted machine that waits for a key: blocked in int 16h
// function 00h, and polling with int 16h 01h between multitasker yields as
// the kit's key input does. Reported as a percentage of one core.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/table_row.h"

#include "pc/console/terminal.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace {

constexpr int kWaitSeconds = 3;

// The console's default: nothing is drawn on /dev/null, and the keyboard
// reads the terminal it is given.
char* kEnv[] = {nullptr};

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Boots a machine whose keyboard is a pseudo-terminal (keys[0], the side
// the machine reads; keys[1] the side typed on); a child process types one
// key on it after kWaitSeconds. Returns the child.
pid_t BootWithLateKey(int& null_fd, int keys[2]) {
  if (openpty(&keys[1], &keys[0], nullptr, nullptr, nullptr) != 0) return -1;
  null_fd = open("/dev/null", O_WRONLY);
  pc::SetTerminalFds(keys[0], null_fd);
  pc::Boot(0, nullptr, kEnv);
  pid_t child = fork();
  if (child == 0) {
    sleep(kWaitSeconds);
    if (write(keys[1], "x", 1) != 1) _exit(1);
    _exit(0);
  }
  return child;
}

void Finish(pid_t child, int null_fd, int keys[2]) {
  waitpid(child, nullptr, 0);
  pc::Shutdown();
  pc::SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
  close(keys[0]);
  close(keys[1]);
  close(null_fd);
}

template <typename Wait>
void Measure(benchmark::State& state, Wait wait) {
  for (auto _ : state) {
    int null_fd, keys[2];
    pid_t child = BootWithLateKey(null_fd, keys);
    if (child < 0) {
      state.SkipWithError("cannot set up the keyboard's terminal");
      return;
    }
    double cpu = CpuSeconds();
    int64_t start = pc::HostNowNs();
    wait();
    double wall = double(pc::HostNowNs() - start) / 1e9;
    double used = CpuSeconds() - cpu;
    Finish(child, null_fd, keys);
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * used / wall;
  }
}

void BM_IdleInReadKey(benchmark::State& state) {
  Measure(state, [] {
    pc::Registers r;
    r.SetAH(0x00);
    pc::Intr(0x16, r);
  });
}
BENCHMARK(BM_IdleInReadKey)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdlePollingWithYields(benchmark::State& state) {
  Measure(state, [] {
    for (;;) {
      pc::Registers r;
      r.SetAH(0x01);
      pc::Intr(0x16, r);
      if (!r.Zero()) break;
      pc::Registers y;
      y.AX = 0x1680;
      pc::Intr(0x2F, y);
    }
  });
}
BENCHMARK(BM_IdlePollingWithYields)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
