// One figure of the benchmark table: a row for bench/table.sh when
// BENCH_TABLE=1, else a readable line.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

inline bool TableMode() {
  const char* v = std::getenv("BENCH_TABLE");
  return v && std::strcmp(v, "1") == 0;
}

// `ceiling` is the best a program could do, measured in the same run.
inline void Row(const std::string& figure, double value, double ceiling, const std::string& target,
                bool met, bool table) {
  char ratio[32] = "-";
  if (ceiling > 0) std::snprintf(ratio, sizeof ratio, "%.2f", value / ceiling);
  if (table) {
    std::printf("| %s | %.4g | %.4g | %s | %s | %s |\n", figure.c_str(), value, ceiling, ratio,
                target.c_str(), met ? "yes" : "no");
  } else {
    std::printf("%s: %.4g (ceiling %.4g, target %s: %s)\n", figure.c_str(), value, ceiling,
                target.c_str(), met ? "met" : "not met");
  }
}

}  // namespace bench

// The main of a Google Benchmark program that adds no rows to the table:
// in table mode it does nothing.
#define BENCH_MAIN_WITHOUT_ROWS()        \
  int main(int argc, char** argv) {      \
    if (bench::TableMode()) return 0;    \
    benchmark::Initialize(&argc, argv);  \
    benchmark::RunSpecifiedBenchmarks(); \
    benchmark::Shutdown();               \
    return 0;                            \
  }
