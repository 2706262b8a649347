// Bytes per second of ANSI text through the local ANSI writer into video
// memory, with the renderer off: the cost of the local echo of every Print.
#include <benchmark/benchmark.h>

#include "bench/table_row.h"

#include <random>
#include <string>
#include <vector>

#include "pc/console/console.h"
#include "pc/machine.h"
#include "support/local_ansi.h"

namespace {

// A board-like mix: lines of text in changing colours, positioned menus,
// erases, and enough line feeds to scroll.
std::vector<kit::Text> BoardOutput() {
  // The fixed seed makes each call in one build return the same stream, so runs can be compared.
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* words[] = {"the",   "caller",   "node", "message", "files", "door", "sysop",
                         "board", "download", "chat", "time",    "left",  "area", "new"};
  std::string all;
  for (int line = 0; line < 400; ++line) {
    int kind = pick(0, 9);
    if (kind == 0) {
      all += "\x1b[" + std::to_string(pick(1, 25)) + ";" + std::to_string(pick(1, 60)) + "H";
    } else if (kind == 1) {
      all += "\x1b[" + std::to_string(pick(1, 5)) + "A\x1b[" + std::to_string(pick(1, 9)) + "C";
    } else if (kind == 2) {
      all += "\x1b[2K";
    }
    // Counts visible characters from zero wherever the cursor is, so after a move to column 60 the
    // text runs past column 80 and wraps.
    int col = 0;
    while (col < 70) {
      // The leading 0 clears the previous run's background and bold; after a leading 1 the old
      // background stays unless a new one is added.
      all += "\x1b[" + std::string(pick(0, 1) ? "1;" : "0;") + std::to_string(30 + pick(0, 7));
      if (pick(0, 3) == 0) all += ";" + std::to_string(40 + pick(0, 7));
      all += "m";
      // The last word may overshoot: from 69, "download " brings col to 78.
      for (int w = pick(1, 4); w > 0 && col < 70; --w) {
        std::string word = words[pick(0, 13)];
        all += word + " ";
        col += int(word.size()) + 1;
      }
    }
    all += "\x1b[0m\r\n";
  }
  std::vector<kit::Text> texts;
  // Cuts fall at any byte, even inside an escape sequence, which then continues in the next text;
  // 600 bytes give 255, 255 and 90.
  for (size_t at = 0; at < all.size(); at += 255) texts.emplace_back(all.substr(at, 255));
  return texts;
}

void BM_LocalAnsiWrite(benchmark::State& state) {
  static char console_none[] = "DOORPC_CONSOLE=none";
  static char* env[] = {console_none, nullptr};
  static char name[] = "DOOR";
  static char* argv[] = {name, nullptr};
  pc::Boot(1, argv, env);
  kit::ResetAnsiWriter();
  std::vector<kit::Text> texts = BoardOutput();
  size_t bytes = 0;
  // Escape sequences count too, so the rate is in stream bytes, not visible characters.
  for (const kit::Text& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const kit::Text& t : texts) kit::LocalAnsiWrite(t);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  // The library may call this function several times with different iteration counts, so each call
  // pairs its own Boot with a Shutdown.
  pc::Shutdown();
}
BENCHMARK(BM_LocalAnsiWrite)->Unit(benchmark::kMicrosecond);

// Plain characters through the console alone, for comparison.
void BM_ConsoleWriteChar(benchmark::State& state) {
  static char console_none[] = "DOORPC_CONSOLE=none";
  static char* env[] = {console_none, nullptr};
  static char name[] = "DOOR";
  static char* argv[] = {name, nullptr};
  pc::Boot(1, argv, env);
  // 61 characters plus CR LF: no wrap at 80 columns, but one line feed a pass.
  const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\r\n";
  for (auto _ : state) {
    for (char c : line) pc::console::WriteChar(uint8_t(c));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * line.size()));
  pc::Shutdown();
}
BENCHMARK(BM_ConsoleWriteChar);

}  // namespace

BENCH_MAIN_WITHOUT_ROWS()
