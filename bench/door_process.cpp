// The built door as a process, against ceilings measured in the same run:
// wake-ups of a door waiting for a key with a caller connected (a blocking
// read: none), the CPU of 32 such doors, the memory of one (PSS), and the
// time from exec to the first byte at the caller (a program with the same
// libraries that writes one byte), and the caller's key to its echo at 115200
// bps (a door that echoes, against a C echo process in turns with it and the
// chip's own time for the key).
// Usage: bench_door_process [seconds=3]; BENCH_TABLE=1 prints table rows.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/table_row.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string BinDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status or smaps_rollup, as a number.
long ProcField(pid_t pid, const char* file, const std::string& name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

long Wakeups(pid_t pid) {
  return ProcField(pid, "status", "voluntary_ctxt_switches") +
         ProcField(pid, "status", "nonvoluntary_ctxt_switches");
}

struct Child {
  pid_t pid = -1;
  int caller = -1;
};

std::string g_board;

// A child on one end of a socket pair (the line), the caller on the other;
// `run` is what the child does with its end.
template <typename Run>
Child StartOnSocket(Run run) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Child c;
  c.caller = sv[0];
  c.pid = fork();
  if (c.pid == 0) {
    close(sv[0]);
    run(sv[1]);
    _exit(127);
  }
  close(sv[1]);
  return c;
}

Child StartDoor(const std::string& program) {
  return StartOnSocket([&](int line) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    std::string dos = "C:" + g_board;
    setenv("PCEXPRESS", dos.c_str(), 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(line)).c_str(), 1);
    setenv("FIRST_BYTE_FD", std::to_string(line).c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  });
}

// A process that waits for its caller the cheapest way: one blocking read.
Child StartBlockingReader() {
  return StartOnSocket([](int line) {
    char b;
    _exit(read(line, &b, 1) == 1 ? 0 : 1);
  });
}

bool ReadUntil(int fd, const std::string& wanted, int seconds) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  while (got.find(wanted) == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, size_t(n));
  }
  return got.find(wanted) != std::string::npos;
}

void End(Child& c) {
  if (write(c.caller, "x", 1) != 1) kill(c.pid, SIGKILL);
  int status;
  waitpid(c.pid, &status, 0);
  close(c.caller);
}

// Milliseconds from fork to the first byte at the caller, the median of `runs`.
double FirstByteMs(const std::string& program, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    Child c = StartDoor(program);
    pollfd p{c.caller, POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    End(c);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

constexpr double kCharMs = 10.0 / 115.2;  // a character at 115200 bps, 8N1
// The chip's own time for a lone key with its FIFO on: the character comes
// in, waits the receive timeout (four character times), goes back out.
constexpr double kChipEchoMs = (1 + 4 + 1) * kCharMs;

struct Echoes {
  std::vector<double> door, c;  // milliseconds, sorted
};

// A key every 20 ms to each of the door and the C echo, in turns; the time
// from its write to its echo at the caller.
Echoes EchoTimes(const std::string& door, int keys) {
  Child d = StartDoor(door);
  Child c = StartOnSocket([](int line) {
    char b;
    while (read(line, &b, 1) == 1 && b != 'q')
      if (write(line, &b, 1) != 1) break;
    _exit(0);
  });
  auto echo = [](Child& who) {
    char k = 'a', back;
    auto t0 = Clock::now();
    if (write(who.caller, &k, 1) != 1) return -1.0;
    pollfd p{who.caller, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || read(who.caller, &back, 1) != 1) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  Echoes e;
  // The door's start-up empties what came before its port was open: keys go
  // until one comes back, then the line is quiet again.
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    if (write(d.caller, "a", 1) != 1) break;
    up = ReadUntil(d.caller, "a", 1);
  }
  if (!up) return e;
  char drain[64];
  for (pollfd p{d.caller, POLLIN, 0}; poll(&p, 1, 100) == 1;)
    if (read(d.caller, drain, sizeof drain) <= 0) break;
  for (int i = 0; i < keys; ++i) {
    usleep(10'000);
    e.door.push_back(echo(d));
    usleep(10'000);
    e.c.push_back(echo(c));
  }
  for (Child* who : {&d, &c}) {
    if (write(who->caller, "q", 1) != 1) kill(who->pid, SIGKILL);
    waitpid(who->pid, nullptr, 0);
    close(who->caller);
  }
  std::sort(e.door.begin(), e.door.end());
  std::sort(e.c.begin(), e.c.end());
  if (!e.door.empty() && e.door[0] < 0) e.door.clear();  // a key that got no echo
  return e;
}

double Percentile(const std::vector<double>& sorted, int p) {
  return sorted.empty() ? -1 : sorted[sorted.size() * size_t(p) / 100];
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  signal(SIGPIPE, SIG_IGN);
  bool table = bench::TableMode();
  std::string bin = BinDir();
  char dir[] = "/tmp/doorbench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_board = dir;
  struct Removed {
    ~Removed() { std::filesystem::remove_all(g_board); }
  } board_removed;
  std::string make = bin + "/boardfile write " + g_board + " --remote --minutes 120 >/dev/null";
  if (system(make.c_str()) != 0) return 1;
  const std::string door = bin + "/door";

  // 32 doors and 32 blocking readers, all waiting for their caller's key.
  constexpr int kDoors = 32;
  std::vector<Child> doors, readers;
  for (int i = 0; i < kDoors; ++i) doors.push_back(StartDoor(door));
  for (int i = 0; i < kDoors; ++i) readers.push_back(StartBlockingReader());
  for (Child& c : doors)
    if (!ReadUntil(c.caller, "oO \r\n", 30)) {
      std::fprintf(stderr, "a door showed no front screen\n");
      return 1;
    }
  usleep(200'000);  // the screen's last frame and start-up work are done
  std::vector<double> cpu0;
  for (Child& c : doors) cpu0.push_back(CpuSeconds(c.pid));
  long wake0 = Wakeups(doors[0].pid), reader_wake0 = Wakeups(readers[0].pid);
  double reader_cpu0 = 0;
  for (Child& c : readers) reader_cpu0 += CpuSeconds(c.pid);
  auto t0 = Clock::now();
  sleep(unsigned(seconds));
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = 0, reader_cpu = -reader_cpu0;
  for (size_t i = 0; i < doors.size(); ++i) cpu += CpuSeconds(doors[i].pid) - cpu0[i];
  for (Child& c : readers) reader_cpu += CpuSeconds(c.pid);
  double wakeups = double(Wakeups(doors[0].pid) - wake0) / wall;
  double reader_wakeups = double(Wakeups(readers[0].pid) - reader_wake0) / wall;
  long pss = ProcField(doors[0].pid, "smaps_rollup", "Pss");
  long reader_pss = ProcField(readers[0].pid, "smaps_rollup", "Pss");
  for (Child& c : doors) End(c);
  for (Child& c : readers) End(c);

  double first = FirstByteMs(door, 21);
  double first_ceiling = FirstByteMs(bin + "/first_byte_ceiling", 21);
  Echoes echoes = EchoTimes(bin + "/echo_door", 300);

  using bench::Row;
  Row("wake-ups of a door waiting for a key, caller connected (per s)", wakeups, reader_wakeups,
      "no periodic wake-up (< 0.5 per s)", wakeups < 0.5, table);
  Row("32 such doors together (% of one core)", 100.0 * cpu / wall, 100.0 * reader_cpu / wall,
      "<= 0.2 %", 100.0 * cpu / wall <= 0.2, table);
  Row("exec to first byte at the caller, p50 (ms)", first, first_ceiling, "<= 2.5 ms",
      first >= 0 && first <= 2.5, table);
  Row("memory of an idle door, PSS (MB)", double(pss) / 1024.0, double(reader_pss) / 1024.0,
      "<= 1 MB", pss >= 0 && pss <= 1024, table);
  double door50 = Percentile(echoes.door, 50), door99 = Percentile(echoes.door, 99);
  double c50 = Percentile(echoes.c, 50), c99 = Percentile(echoes.c, 99);
  Row("caller's key to the door's echo, door process, 115200 bps, p50 (ms)", door50,
      c50 + kChipEchoMs, "<= C echo + chip + 0.1 ms",
      door50 >= 0 && door50 <= c50 + kChipEchoMs + 0.1, table);
  Row("caller's key to the door's echo, door process, 115200 bps, p99 (ms)", door99,
      c99 + kChipEchoMs, "<= 1.5 ms", door99 >= 0 && door99 <= 1.5, table);
  return 0;
}
