// A child run with the door swapped out and back, to each target: the
// whole door image (PSP on, its heap included) written and read once per
// run, the child a program of the machine that does nothing.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/table_row.h"
#include "exec/environment.h"
#include "exec/swap_exec.h"
#include "pc/dos/exec.h"
#include "pc/machine.h"

namespace {

void SwapRoundTrip(benchmark::State& state, const char* setting) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("bench_swap_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "KID.COM") << "";
  std::string drive = "DOORPC_DRIVE_D=" + dir.string(), target = setting;
  char console[] = "DOORPC_CONSOLE=none", temp[] = "TEMP=D:\\";
  char* env[] = {drive.data(), target.data(), console, temp, nullptr};
  pc::Boot(0, nullptr, env);
  kit::ResetExecutor();
  pc::RegisterMachineProgram((dir / "KID.COM").string(), [] {});
  for (auto _ : state) {
    uint16_t result =
        kit::RunProgram(kit::Text("D:\\KID.COM"), kit::Text(""), 0x0007, 0xFFFF, false);
    if (result != 0) state.SkipWithError("the child did not run");
  }
  pc::Shutdown();
  fs::remove_all(dir);
}

BENCHMARK_CAPTURE(SwapRoundTrip, Ems, "DOORPC_EMS=2048")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SwapRoundTrip, Xms, "DOORPC_XMS=2048")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SwapRoundTrip, File, "DOORPC_EMS=off")->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
