// Callers on node hosts, measured as callers meet them: 250 callers on one
// host with 250 nodes, then 250 over three hosts behind HAProxy. Each
// caller comes from a loopback address of its own (127.0.0.N), one every
// 10 ms, and stays at the front screen; then every caller presses a key.
// Figures: callers who got the front screen; the front screen's time from
// connect, p50 and p99, against the paced line's own time for its bytes
// (11520 characters a second); the idle CPU of the whole tree (hosts,
// consoles, doors; HAProxy apart) while every caller waits; its PSS and
// descriptors per call, against the doors' own; the time from the keys
// until every node is free, against the time until every door has hung up.
// The same on one host with its consoles in tmux adds what the tmux server
// holds per node.
// Usage: bench_nodehost_load [callers=250 [one|three|tmux|both]];
// BENCH_TABLE=1 prints table rows.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/table_row.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kPrompt[] = "Oo [Press any key to Continue!] oO";
constexpr double kLineCps = 11520;  // 115200 bps, 8N1

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string BinDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

struct Proc {
  pid_t pid, ppid;
  std::string name;
};

std::vector<Proc> AllProcesses() {
  std::vector<Proc> all;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = ReadText(std::string("/proc/") + e->d_name + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    all.push_back({pid_t(std::atoi(e->d_name)), ppid, stat.substr(open + 1, close - open - 1)});
  }
  if (d) closedir(d);
  return all;
}

// Every process below this one (the hosts, their consoles and doors,
// HAProxy) and, when the consoles are in tmux, the tmux server (no child of
// ours) with the consoles and doors below it.
std::vector<Proc> Tree(pid_t tmux_server = -1) {
  std::vector<Proc> all = AllProcesses(), tree;
  std::vector<pid_t> parents = {getpid()};
  if (tmux_server > 0) {
    parents.push_back(tmux_server);
    tree.push_back({tmux_server, 1, "tmux"});
  }
  for (size_t i = 0; i < parents.size(); ++i)
    for (const Proc& p : all)
      if (p.ppid == parents[i]) {
        tree.push_back(p);
        parents.push_back(p.pid);
      }
  return tree;
}

// Time on a CPU, in nanoseconds as the scheduler counts it (clock ticks
// are too coarse for a tree that is idle).
double CpuSeconds(pid_t pid) {
  std::istringstream f(ReadText("/proc/" + std::to_string(pid) + "/schedstat"));
  double ns = 0;
  f >> ns;
  return ns / 1e9;
}

long PssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

long Descriptors(pid_t pid) {
  long n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') ++n;
  if (d) closedir(d);
  return n;
}

struct Usage {
  double cpu = 0, balancer_cpu = 0;
  long pss_kb = 0, fds = 0, tmux_pss_kb = 0;
  long door_pss_kb = 0, door_fds = 0, doors = 0;
};

Usage Measure(pid_t tmux_server = -1) {
  Usage u;
  for (const Proc& p : Tree(tmux_server)) {
    (p.name == "haproxy" ? u.balancer_cpu : u.cpu) += CpuSeconds(p.pid);
    long pss = PssKb(p.pid), fds = Descriptors(p.pid);
    u.pss_kb += pss;
    u.fds += fds;
    if (p.name == "tmux") u.tmux_pss_kb += pss;
    if (p.name == "door") {
      u.door_pss_kb += pss;
      u.door_fds += fds;
      ++u.doors;
    }
  }
  return u;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> v;
    for (std::string& a : copy) v.push_back(a.data());
    v.push_back(nullptr);
    execvp(v[0], v.data());
    _exit(127);
  }
  return pid;
}

// A connection from 127.0.0.`from`; non-blocking, maybe still connecting.
int ConnectFrom(int from, int port, bool wait) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in local{}, addr{};
  local.sin_family = addr.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + uint32_t(from));
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Ask(int port) {
  int fd = ConnectFrom(1, port, true);
  if (fd < 0) return "";
  std::string said;
  char buf[64];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) said.append(buf, size_t(n));
  close(fd);
  return said;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto t0 = Clock::now();
  while (Since(t0) < seconds) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

int PortIn(const std::string& file, const std::string& pattern) {
  std::smatch m;
  std::string text = ReadText(file);
  std::regex re(pattern);
  return std::regex_search(text, m, re) ? std::stoi(m[1]) : 0;
}

struct Caller {
  int fd = -1;
  Clock::time_point start;
  double screen_s = -1;  // connect to the prompt
  std::string got;
  bool closed = false;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Host {
  pid_t pid = -1;
  int port = 0, agent = 0;
};

// One run: `hosts` node hosts on one board with `ranges`, HAProxy in front
// when there are more than one; `callers` callers; the consoles in tmux or
// none. Prints the rows.
void Scenario(const std::string& label, const std::vector<std::string>& ranges, int callers,
              bool tmux, bool table) {
  std::string bin = BinDir();
  char dir_template[] = "/tmp/nodehostbench.XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::vector<Host> hosts;
  for (size_t i = 0; i < ranges.size(); ++i) {
    Host h;
    std::string out = dir + "/host" + std::to_string(i) + ".out";
    h.pid = Spawn({bin + "/nodehost",
                   "--port",
                   "0",
                   "--agent-port",
                   "0",
                   "--board",
                   dir + "/board",
                   "--nodes",
                   ranges[i],
                   "--consoles",
                   tmux ? "tmux" : "none",
                   "--tmux",
                   "bench" + std::to_string(getpid()),
                   "--caller",
                   "Bench Caller",
                   "--charset",
                   "cp437",
                   "--proxy-from",
                   "127.0.0.1",
                   "--minutes",
                   "120"},
                  out);
    WaitFor([&] { return (h.agent = PortIn(out, "agent check on .* port ([0-9]+)")) > 0; }, 30);
    h.port = PortIn(out, "port ([0-9]+), nodes");
    hosts.push_back(h);
  }
  auto all_free = [&] {
    for (const Host& h : hosts)
      if (Ask(h.agent).rfind("up ready 100%", 0) != 0) return false;
    return true;
  };
  if (!WaitFor(all_free, 60))
    std::fprintf(stderr, "%s: the hosts' consoles did not come up\n", label.c_str());
  int front = hosts[0].port;
  pid_t haproxy = -1;
  if (hosts.size() > 1) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    front = ntohs(a.sin_port);
    close(probe);
    std::ofstream cfg(dir + "/haproxy.cfg");
    cfg << "global\n  maxconn 4000\n  nbthread 1\ndefaults\n  mode tcp\n  timeout connect 2s\n"
        << "  timeout client 1h\n  timeout server 1h\n  timeout check 1s\n"
        << "frontend callers\n  bind 127.0.0.1:" << front << "\n  default_backend nodehosts\n"
        << "backend nodehosts\n  balance leastconn\n"
        << "  default-server send-proxy check inter 2s agent-check agent-inter 2s weight 100\n";
    for (size_t i = 0; i < hosts.size(); ++i)
      cfg << "  server host" << i << " 127.0.0.1:" << hosts[i].port << " port " << hosts[i].agent
          << " agent-port " << hosts[i].agent << "\n";
    cfg.close();
    haproxy = Spawn({"haproxy", "-db", "-f", dir + "/haproxy.cfg"}, dir + "/haproxy.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // its first checks
  }
  pid_t tmux_server = -1;
  if (tmux) {
    FILE* p = popen(
        ("tmux -L bench" + std::to_string(getpid()) + " display-message -p '#{pid}'").c_str(), "r");
    if (p && std::fscanf(p, "%d", &tmux_server) != 1) tmux_server = -1;
    if (p) pclose(p);
  }
  Usage before = Measure(tmux_server);

  // The callers, one every 10 ms, each answering the host's terminal-type
  // question with a refusal, as a plain telnet client without the option does.
  std::vector<Caller> c(static_cast<size_t>(callers));
  auto t0 = Clock::now();
  int started = 0, done = 0;
  while (done < callers && Since(t0) < 60) {
    while (started < callers && Since(t0) >= 0.010 * started) {
      Caller& k = c[size_t(started)];
      k.start = Clock::now();
      k.fd = ConnectFrom(2 + started, front, false);
      ++started;
    }
    std::vector<pollfd> fds;
    std::vector<Caller*> who;
    for (Caller& k : c)
      if (k.fd >= 0 && k.screen_s < 0 && !k.closed) {
        fds.push_back({k.fd, short(POLLIN | (k.got.empty() ? POLLOUT : 0)), 0});
        who.push_back(&k);
      }
    poll(fds.data(), fds.size(), 2);
    for (size_t i = 0; i < fds.size(); ++i) {
      Caller& k = *who[i];
      if ((fds[i].revents & POLLOUT) && k.got.empty()) {
        const char refuse[] = "\xff\xfc\x18";
        if (send(k.fd, refuse, 3, MSG_NOSIGNAL) == 3) k.got = " ";  // sent
      }
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = recv(k.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        k.closed = true;
        ++done;
        continue;
      }
      k.got.append(buf, size_t(n));
      if (k.got.find(kPrompt) != std::string::npos) {
        k.screen_s = Since(k.start);
        ++done;
      }
    }
  }
  std::vector<double> screen, line;
  int served = 0;
  for (Caller& k : c)
    if (k.screen_s < 0)
      std::fprintf(stderr, "%s: a caller saw no front screen (%s after %.1f s): %s\n",
                   label.c_str(), k.closed ? "hung up" : "still open", Since(k.start),
                   k.got.substr(0, 200).c_str());
  if (std::getenv("BENCH_DEBUG"))
    for (size_t i = 0; i < hosts.size(); ++i) {
      std::string out = ReadText(dir + "/host" + std::to_string(i) + ".out");
      auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
      };
      std::fprintf(stderr, "host %zu: %zu calls, %zu turned away\n", i, count("calls by"),
                   count("turned a"));
    }
  for (Caller& k : c)
    if (k.screen_s >= 0) {
      ++served;
      screen.push_back(k.screen_s * 1000);
      // The host's terminal-type question (3 bytes) and the caller's own mark are not the door's.
      line.push_back(double(k.got.size() - 1 - 3) / kLineCps * 1000);
    }

  // Everyone waits at the front screen.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::map<pid_t, double> cpu0;
  for (const Proc& p : Tree(tmux_server)) cpu0[p.pid] = CpuSeconds(p.pid);
  Usage held0 = Measure(tmux_server);
  // A whole minute: a waiting door wakes once a minute for its time limit.
  const double idle_s = 60;
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
  Usage held1 = Measure(tmux_server);
  if (std::getenv("BENCH_DEBUG")) {
    std::map<std::string, double> by_name;
    for (const Proc& p : Tree(tmux_server)) by_name[p.name] += CpuSeconds(p.pid) - cpu0[p.pid];
    for (auto& [name, cpu] : by_name) std::fprintf(stderr, "%s: %.3f s\n", name.c_str(), cpu);
  }

  // Every caller's key; the doors end and hang up, the hosts free the nodes.
  auto keys = Clock::now();
  for (Caller& k : c)
    if (k.fd >= 0 && !k.closed && send(k.fd, "x", 1, MSG_NOSIGNAL) != 1) k.closed = true;
  double hung_up = 0;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Caller*> who;
    for (Caller& k : c)
      if (k.fd >= 0 && !k.closed) {
        fds.push_back({k.fd, POLLIN, 0});
        who.push_back(&k);
      }
    if (fds.empty() || Since(keys) > 60) break;
    poll(fds.data(), fds.size(), 100);
    for (size_t i = 0; i < fds.size(); ++i) {
      char buf[4096];
      if (fds[i].revents && recv(who[i]->fd, buf, sizeof buf, 0) <= 0) who[i]->closed = true;
    }
    hung_up = Since(keys);
  }
  WaitFor(all_free, 60);
  double freed = Since(keys);

  int calls = std::max<long>(1, held0.doors);
  double cpu_pct = 100.0 * (held1.cpu - held0.cpu) / idle_s;
  double balancer_pct = 100.0 * (held1.balancer_cpu - held0.balancer_cpu) / idle_s;
  double pss_call = double(held0.pss_kb - before.pss_kb) / calls / 1024.0;
  double door_pss = double(held0.door_pss_kb) / calls / 1024.0;
  double fds_call = double(held0.fds - before.fds) / calls;
  double door_fds = double(held0.door_fds) / calls;
  double p50 = Percentile(screen, 0.5), p99 = Percentile(screen, 0.99);
  double line50 = Percentile(line, 0.5), line99 = Percentile(line, 0.99);
  std::string n = std::to_string(callers);
  if (tmux) {
    int nodes = 0;
    for (const std::string& r : ranges)
      nodes += std::stoi(r.substr(r.find('-') + 1)) - std::stoi(r) + 1;
    double idle_node = double(before.tmux_pss_kb) / nodes / 1024.0;
    double busy_node = double(held0.tmux_pss_kb) / nodes / 1024.0;
    bench::Row(label + ": tmux server per node, no calls (MB PSS)", idle_node, 0, "-", true, table);
    bench::Row(label + ": tmux server per node, a caller on every node (MB PSS)", busy_node, 0, "-",
               true, table);
  }
  bench::Row(label + ": callers who got the front screen", served, callers, "all " + n,
             served == callers, table);
  bench::Row(label + ": front screen from connect, p50 (ms)", p50, line50,
             "<= 1.5 x the line's own time", p50 <= 1.5 * line50, table);
  bench::Row(label + ": front screen from connect, p99 (ms)", p99, line99,
             "<= 1.5 x the line's own time", p99 <= 1.5 * line99, table);
  bench::Row(
      label + ": idle, every caller at the front screen: hosts, consoles, doors (% of one core)",
      cpu_pct, 0, "<= 0.1 %", cpu_pct <= 0.1, table);
  if (haproxy > 0)
    bench::Row(
        label +
            ": idle, every caller at the front screen: HAProxy, checks every 2 s (% of one core)",
        balancer_pct, 0, "-", true, table);
  bench::Row(label + ": memory per call, PSS of the whole tree (MB)", pss_call, door_pss,
             "<= 0.4 MB", pss_call <= 0.4, table);
  bench::Row(label + ": descriptors per call, whole tree", fds_call, door_fds, "-", true, table);
  bench::Row(label + ": every key to every node free (ms)", freed * 1000, hung_up * 1000, "-", true,
             table);

  for (Caller& k : c)
    if (k.fd >= 0) close(k.fd);
  if (haproxy > 0) {
    kill(haproxy, SIGTERM);
    waitpid(haproxy, nullptr, 0);
  }
  for (Host& h : hosts) {
    kill(h.pid, SIGTERM);
    waitpid(h.pid, nullptr, 0);
  }
  std::string rm = "rm -rf " + dir;
  if (system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int callers = argc > 1 ? std::atoi(argv[1]) : 250;
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each scenario's rows as they come
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  bool table = bench::TableMode();
  std::string which = argc > 2 ? argv[2] : "both";
  if (which == "one" || which == "both")
    Scenario("one host, " + std::to_string(callers) + " callers", {"1-" + std::to_string(callers)},
             callers, false, table);
  if ((which == "three" || which == "both") && system("command -v haproxy >/dev/null") == 0) {
    int third = (callers + 2) / 3 + 2;  // a little room on each host: the balancer is not exact
    Scenario(
        "three hosts behind HAProxy, " + std::to_string(callers) + " callers",
        {"1-" + std::to_string(third), std::to_string(third + 1) + "-" + std::to_string(2 * third),
         std::to_string(2 * third + 1) + "-" + std::to_string(std::min(255, 3 * third))},
        callers, false, table);
  }
  if (which == "tmux" || (which == "both" && system("command -v tmux >/dev/null") == 0))
    Scenario("one host with tmux consoles, " + std::to_string(callers) + " callers",
             {"1-" + std::to_string(callers)}, callers, true, table);
  return 0;
}
