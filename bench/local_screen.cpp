// The local screen: the local echo of every Print into video memory, and
// the renderer. Its figures, each against its ceiling measured in the same
// run: LocalAnsiWrite into video memory (plain text and SGR-heavy screens),
// the console's teletype writing into video memory, and the bytes written to
// the sysop's terminal for the front screen.
//
// With BENCH_TABLE=1 the program prints only its rows of the benchmark
// table (`--figures` prints them readably); otherwise it runs the same work
// as Google benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/table_row.h"
#include "pc/console/console.h"
#include "pc/console/cp437.h"
#include "pc/console/renderer.h"
#include "pc/machine.h"
#include "support/local_ansi.h"

namespace {

// ---------------------------------------------------------------- streams

const char* const kWords[] = {"the",   "caller",   "node", "message", "files", "door", "sysop",
                              "board", "download", "chat", "time",    "left",  "area", "new"};

// Lines of words with line ends: what a door mostly prints.
std::string PlainText() {
  std::mt19937 rng(11);
  std::string all;
  while (all.size() < 64 * 1024) {
    int col = 0;
    while (col < 70) {
      std::string w = kWords[rng() % 14];
      all += w + " ";
      col += int(w.size()) + 1;
    }
    all += "\r\n";
  }
  return all;
}

// A colour change before every word or two, positioned menus and erases: an
// ANSI menu screen.
std::string SgrHeavy() {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string all;
  while (all.size() < 64 * 1024) {
    int kind = pick(0, 9);
    if (kind == 0) {
      all += "\x1b[" + std::to_string(pick(1, 25)) + ";" + std::to_string(pick(1, 60)) + "H";
    } else if (kind == 1) {
      all += "\x1b[" + std::to_string(pick(1, 5)) + "A\x1b[" + std::to_string(pick(1, 9)) + "C";
    } else if (kind == 2) {
      all += "\x1b[2K";
    }
    int col = 0;
    while (col < 70) {
      all += "\x1b[" + std::string(pick(0, 1) ? "1;" : "0;") + std::to_string(30 + pick(0, 7));
      if (pick(0, 3) == 0) all += ";" + std::to_string(40 + pick(0, 7));
      all += "m";
      for (int w = pick(1, 2); w > 0 && col < 70; --w) {
        std::string word = kWords[pick(0, 13)];
        all += word + " ";
        col += int(word.size()) + 1;
      }
    }
    all += "\x1b[0m\r\n";
  }
  return all;
}

// The kit hands the writer texts of at most 255 characters.
std::vector<kit::Text> AsTexts(const std::string& all) {
  std::vector<kit::Text> texts;
  for (size_t at = 0; at < all.size(); at += 255) texts.emplace_back(all.substr(at, 255));
  return texts;
}

// ---------------------------------------------------------------- ceilings

// A small C terminal into 80x25 cells: the least any writer of these
// streams must do (wrap, scroll, cursor moves, erases, SGR colours).
struct CScreen {
  uint16_t cell[25][80];
  int x = 0, y = 0;
  uint8_t attr = 7;
  bool bold = false;
};

void CScroll(CScreen& s) {
  std::memmove(s.cell[0], s.cell[1], sizeof s.cell - sizeof s.cell[0]);
  for (int i = 0; i < 80; ++i) s.cell[24][i] = uint16_t(0x20 | (s.attr & 0x0F) << 8);
}

void CLineFeed(CScreen& s) {
  if (++s.y > 24) {
    s.y = 24;
    CScroll(s);
  }
}

void CTeletype(CScreen& s, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t ch = uint8_t(p[i]);
    if (ch == '\r') {
      s.x = 0;
    } else if (ch == '\n') {
      CLineFeed(s);
    } else if (ch == 8) {
      if (s.x > 0) --s.x;
    } else if (ch != 7) {
      s.cell[s.y][s.x] = uint16_t(ch | s.attr << 8);
      if (++s.x > 79) {
        s.x = 0;
        CLineFeed(s);
      }
    }
  }
}

void CAnsi(CScreen& s, const char* p, size_t n) {
  static const uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  size_t i = 0;
  while (i < n) {
    if (p[i] != 27) {
      size_t run = i;
      while (run < n && p[run] != 27) ++run;
      CTeletype(s, p + i, run - i);
      i = run;
      continue;
    }
    if (i + 1 >= n || p[i + 1] != '[') {
      ++i;
      continue;
    }
    i += 2;
    int params[5] = {0, 0, 0, 0, 0}, count = 0;
    bool have = false;
    while (i < n && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';')) {
      if (p[i] == ';') {
        if (count < 4) ++count;
      } else {
        params[count] = params[count] * 10 + (p[i] - '0');
        have = true;
      }
      ++i;
    }
    if (i >= n) break;
    char final = p[i++];
    int p1 = params[0] ? params[0] : 1;
    switch (final) {
      case 'm':
        for (int k = 0; k <= count; ++k) {
          int v = params[k];
          if (v == 0) {
            s.attr = 7;
            s.bold = false;
          } else if (v == 1) {
            s.bold = true;
          } else if (v >= 30 && v <= 37) {
            s.attr = uint8_t((s.attr & 0xF0) | pc_colour[v - 30]);
          } else if (v >= 40 && v <= 47) {
            s.attr = uint8_t((s.attr & 0x0F) | pc_colour[v - 40] << 4);
          }
          if (s.bold) s.attr |= 8;
        }
        break;
      case 'H':
        s.y = std::clamp(p1 - 1, 0, 24);
        s.x = std::clamp((params[1] ? params[1] : 1) - 1, 0, 79);
        break;
      case 'A':
        s.y = std::max(s.y - p1, 0);
        break;
      case 'C':
        s.x = std::min(s.x + p1, 79);
        break;
      case 'K':
        for (int c = 0; c < 80; ++c) s.cell[s.y][c] = uint16_t(0x20 | s.attr << 8);
        break;
      default:
        break;
    }
    (void)have;
  }
}

// ---------------------------------------------------------------- the machine

void BootQuiet() {
  static char console_none[] = "DOORPC_CONSOLE=none";
  static char* env[] = {console_none, nullptr};
  static char name[] = "DOOR";
  static char* argv[] = {name, nullptr};
  pc::Boot(1, argv, env);
  kit::ResetAnsiWriter();
}

void KitAnsi(const std::vector<kit::Text>& texts) {
  for (const kit::Text& t : texts) kit::LocalAnsiWrite(t);
}

void ConsoleTeletype(const std::vector<kit::Text>& texts) {
  for (const kit::Text& t : texts) pc::console::Write(t.View());
}

// MB/s of `work` and of its ceiling over `bytes`: the best of rounds of at
// least 30 ms each, the two taking turns so that a busy moment of the
// machine falls on both alike.
struct Speeds {
  double work = 0, ceiling = 0;
};

template <typename Work>
double TimedRound(size_t bytes, Work& work) {
  using Clock = std::chrono::steady_clock;
  int reps = 0;
  auto start = Clock::now();
  double seconds = 0;
  do {
    work();
    ++reps;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.03);
  return double(bytes) * reps / seconds / 1e6;
}

template <typename Work, typename Ceiling>
Speeds MegabytesPerSecond(size_t bytes, Work work, Ceiling ceiling) {
  Speeds best;
  work();  // the first touch of memory is not the writer's speed
  ceiling();
  for (int round = 0; round < 10; ++round) {
    best.work = std::max(best.work, TimedRound(bytes, work));
    best.ceiling = std::max(best.ceiling, TimedRound(bytes, ceiling));
  }
  return best;
}

// ---------------------------------------------------------------- front screen

// Runs the built door on a pseudo-terminal of 80x25 until the front screen
// stands; the bytes it wrote to the terminal until then (from its start, the
// timed region). A key ends the door.
std::string FrontScreenBytes(const std::string& door, const std::string& dump) {
  int master = -1;
  winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return "";
  if (pid == 0) {
    setenv("DOORPC_CONSOLE", "tty", 1);
    setenv("DOORPC_SCREEN_DUMP", dump.c_str(), 1);
    unsetenv("PCEXPRESS");
    execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {master, POLLIN, 0};
    // Once the prompt is there, the screen stands when nothing more comes.
    if (poll(&p, 1, seen ? 300 : 1000) <= 0) {
      if (seen) break;
      continue;
    }
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    seen = seen || got.find("Continue!") != std::string::npos;
  }
  (void)!write(master, "x", 1);
  int status;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100'000);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  return got;
}

// The screen's own size: the saved screen with every cell written in its
// colours, as tmux then holds it (its text and colours, nothing drawn twice).
size_t ScreenAsTmuxHoldsIt(const std::string& dump_file) {
  std::ifstream in(dump_file, std::ios::binary);
  std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (dump.size() < 25 * 160) return 0;
  std::string bytes = "\033[2J";
  for (int row = 0; row < 25; ++row) {
    bytes += "\033[" + std::to_string(row + 1) + ";1H";
    for (int col = 0; col < 80; ++col) {
      size_t at = size_t(row * 160 + col * 2);
      bytes += pc::AttributeSgr(uint8_t(dump[at + 1]), false);
      pc::AppendCp437AsUtf8(uint8_t(dump[at]), bytes);
    }
  }
  char dir[] = "/tmp/bench_screen_XXXXXX";
  if (!mkdtemp(dir)) return 0;
  std::string file = std::string(dir) + "/frame";
  std::ofstream(file, std::ios::binary) << bytes;
  std::string tmux = "tmux -L bench" + std::to_string(getpid()) + " ";
  std::string start = tmux + "new-session -d -x 80 -y 25 'stty -opost; cat " + file + "; sleep 30'";
  if (system(start.c_str()) != 0) return 0;
  usleep(500'000);
  std::string capture = tmux + "capture-pane -p -e > " + file + ".held";
  size_t size = 0;
  if (system(capture.c_str()) == 0) {
    std::ifstream held(file + ".held", std::ios::binary | std::ios::ate);
    size = size_t(held.tellg());
  }
  (void)!system((tmux + "kill-server").c_str());
  std::string clean = "rm -rf " + std::string(dir);
  (void)!system(clean.c_str());
  return size;
}

// A frame of nothing but blanks before the door has drawn: the door's first
// frame is all spaces, with no character of the front screen in it.
bool BlankFrameFirst(const std::string& bytes) {
  size_t title = bytes.find("CyClOnE");
  if (title == std::string::npos) return false;
  size_t spaces = 0;
  for (size_t i = 0; i < title; ++i) spaces += bytes[i] == ' ';
  return spaces >= 1000;
}

std::string DoorPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "door";
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/door";
}

// ---------------------------------------------------------------- the table

// The figures against their ceilings: table rows, or readable lines.
int PrintTable(bool table) {
  std::string plain = PlainText(), sgr = SgrHeavy();
  std::vector<kit::Text> plain_texts = AsTexts(plain), sgr_texts = AsTexts(sgr);
  static CScreen c;

  auto c_ansi = [&](const std::vector<kit::Text>& texts) {
    return [&] {
      for (const kit::Text& t : texts) CAnsi(c, t.Chars, t.size());
      benchmark::DoNotOptimize(c);
    };
  };
  BootQuiet();
  Speeds ansi_plain = MegabytesPerSecond(
      plain.size(), [&] { KitAnsi(plain_texts); }, c_ansi(plain_texts));
  Speeds ansi_sgr = MegabytesPerSecond(
      sgr.size(), [&] { KitAnsi(sgr_texts); }, c_ansi(sgr_texts));
  Speeds tty = MegabytesPerSecond(
      plain.size(), [&] { ConsoleTeletype(plain_texts); },
      [&] {
        for (const kit::Text& t : plain_texts) CTeletype(c, t.Chars, t.size());
        benchmark::DoNotOptimize(c);
      });
  pc::Shutdown();
  double kit_plain = ansi_plain.work, c_plain = ansi_plain.ceiling;
  double kit_sgr = ansi_sgr.work, c_sgr = ansi_sgr.ceiling;

  bench::Row("`LocalAnsiWrite` into video memory, plain text (MB/s)", kit_plain, c_plain,
             ">= 250 MB/s", kit_plain >= 250, table);
  bench::Row("`LocalAnsiWrite` into video memory, SGR-heavy (MB/s)", kit_sgr, c_sgr, ">= 80 MB/s",
             kit_sgr >= 80, table);
  bench::Row("console teletype into video memory (MB/s)", tty.work, tty.ceiling, ">= 150 MB/s",
             tty.work >= 150, table);

  char dump_dir[] = "/tmp/bench_dump_XXXXXX";
  std::string dump = std::string(mkdtemp(dump_dir) ? dump_dir : "/tmp") + "/screen.bin";
  std::string bytes = FrontScreenBytes(DoorPath(), dump);
  size_t held = ScreenAsTmuxHoldsIt(dump);
  std::remove(dump.c_str());
  rmdir(dump_dir);
  bool blank_first = BlankFrameFirst(bytes);
  double ratio = held ? double(bytes.size()) / double(held) : 0;
  bench::Row("bytes written to the sysop's terminal for the front screen", double(bytes.size()),
             double(held), "<= 1.3 x the screen's own size, no blank frame",
             held && ratio <= 1.3 && !blank_first, table);
  return 0;
}

// ---------------------------------------------------------------- benchmarks

// A stream through a writer, 255 characters at a time.
void BM_Writer(benchmark::State& state, std::string (*stream)(),
               void (*writer)(const std::vector<kit::Text>&)) {
  std::string all = stream();
  std::vector<kit::Text> texts = AsTexts(all);
  BootQuiet();
  for (auto _ : state) writer(texts);
  state.SetBytesProcessed(int64_t(state.iterations() * all.size()));
  pc::Shutdown();
}
BENCHMARK_CAPTURE(BM_Writer, LocalAnsiWritePlain, PlainText, KitAnsi)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Writer, LocalAnsiWriteSgrHeavy, SgrHeavy, KitAnsi)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Writer, ConsoleTeletype, PlainText, ConsoleTeletype)
    ->Unit(benchmark::kMicrosecond);

// One character at a time through the console: the cost of a call.
void BM_ConsoleWriteChar(benchmark::State& state) {
  BootQuiet();
  const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\r\n";
  for (auto _ : state) {
    for (char c : line) pc::console::WriteChar(uint8_t(c));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * line.size()));
  pc::Shutdown();
}
BENCHMARK(BM_ConsoleWriteChar);

void BM_CAnsiCeiling(benchmark::State& state) {
  std::string sgr = SgrHeavy();
  static CScreen c;
  for (auto _ : state) {
    CAnsi(c, sgr.data(), sgr.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * sgr.size()));
}
BENCHMARK(BM_CAnsiCeiling)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (bench::TableMode()) return PrintTable(true);
  if (argc > 1 && std::strcmp(argv[1], "--figures") == 0) return PrintTable(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
