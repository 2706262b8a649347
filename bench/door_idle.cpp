// The built door waiting for a caller's key: CPU used over a stretch of idle
// time (a socket caller connected, local mode off), and the time from the
// caller's key to the door's exit, an upper bound for GetKey seeing it.
// Usage: bench_door_idle [seconds=60]
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string BinDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// User plus system CPU seconds of a process, from /proc.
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::string bin = BinDir();
  char dir[] = "/tmp/doorbench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string make = bin + "/boardfile write " + dir + " --remote --minutes 120 >/dev/null";
  if (system(make.c_str()) != 0) return 1;

  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    std::string dos = "C:";
    for (char c : std::string(dir)) dos.push_back(c == '/' ? '\\' : c);
    setenv("PCEXPRESS", dos.c_str(), 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    std::string door = bin + "/door";
    execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  if (!ReadUntil(sv[0], "oO \r\n", 30)) {
    std::fprintf(stderr, "the door showed no front screen\n");
    kill(pid, SIGKILL);
    return 1;
  }
  // The inactivity timeout (180 s) would end a longer wait.
  if (seconds > 170) seconds = 170;
  double cpu0 = CpuSeconds(pid);
  auto t0 = Clock::now();
  sleep(unsigned(seconds));
  double cpu = CpuSeconds(pid) - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();

  auto key_at = Clock::now();
  if (write(sv[0], "x", 1) != 1) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  double exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - key_at).count();

  std::printf("idle with a caller: %.3f%% of a core over %.0f s (%.2f s CPU)\n", 100.0 * cpu / wall,
              wall, cpu);
  std::printf("caller's key to the door's exit: %.2f ms (exit code %d)\n", exit_ms,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  close(sv[0]);
  return 0;
}
