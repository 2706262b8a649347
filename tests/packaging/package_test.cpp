// The Debian packages as a sysop meets them: built from this build with
// cpack, installed with apt-get, the service's user made by the package,
// the node host started as the unit starts it (by systemd where it runs,
// else as the unit's user with its environment), a real telnet caller, and
// the packages purged again. It changes the machine, so it runs as root only
// and one at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;
using test_util::Shell;
using test_util::WaitFor;

const char kUnit[] = "/lib/systemd/system/cyclone.service";
const char kSettings[] = "/etc/default/cyclone";
const char kHome[] = "/var/lib/cyclone";
const char kPrompt[] = "Oo [Press any key to Continue!] oO";

bool Accepts(int port) {
  int fd = ConnectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool Installed(const std::string& package) {
  return Shell("dpkg-query -W -f='${Status}' " + package + " 2>/dev/null")
             .find("install ok installed") != std::string::npos;
}

// systemd runs this machine (not so in most containers).
bool SystemdRuns() {
  return fs::exists("/run/systemd/system") &&
         Shell("systemctl is-system-running 2>/dev/null").rfind("offline", 0) != 0;
}

// The unit's [Service] settings that say how the host is started.
struct UnitStart {
  std::string user, group, directory, environment_file;
  std::vector<std::string> exec;  // ExecStart's words
};

UnitStart ReadUnit(const std::string& path) {
  UnitStart u;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "User") u.user = value;
    if (key == "Group") u.group = value;
    if (key == "WorkingDirectory") u.directory = value;
    if (key == "EnvironmentFile") u.environment_file = value;
    if (key == "ExecStart") {
      std::istringstream words(value);
      for (std::string w; words >> w;) u.exec.push_back(w);
    }
  }
  return u;
}

// NAME=VALUE lines, a value in double quotes taken without them.
std::map<std::string, std::string> ReadEnvironmentFile(const std::string& path) {
  std::map<std::string, std::string> vars;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    vars[line.substr(0, eq)] = value;
  }
  return vars;
}

// Starts ExecStart as systemd would without systemd: as the unit's user and
// group, in its working directory, with only the environment systemd gives
// (the user's login shell as SHELL, the environment file's variables), and
// $NAME in a command line split into words.
pid_t StartAsTheUnit(const UnitStart& u, const std::string& output) {
  std::string file = u.environment_file;
  if (!file.empty() && file[0] == '-') file.erase(0, 1);
  std::map<std::string, std::string> vars = ReadEnvironmentFile(file);
  std::vector<std::string> argv;
  for (const std::string& w : u.exec) {
    if (w.size() > 1 && w[0] == '$' && w[1] != '{') {
      std::istringstream words(vars[w.substr(1)]);
      for (std::string v; words >> v;) argv.push_back(v);
    } else {
      argv.push_back(w);
    }
  }
  passwd* pw = getpwnam(u.user.c_str());
  group* gr = getgrnam(u.group.c_str());
  if (!pw || !gr || argv.empty()) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(out, 2);
    clearenv();
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("HOME", pw->pw_dir, 1);
    setenv("USER", pw->pw_name, 1);
    setenv("LOGNAME", pw->pw_name, 1);
    setenv("SHELL", pw->pw_shell, 1);
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
    if (initgroups(pw->pw_name, gr->gr_gid) != 0 || setgid(gr->gr_gid) != 0 ||
        setuid(pw->pw_uid) != 0 || chdir(u.directory.c_str()) != 0)
      _exit(126);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "installs a Debian package on this machine: runs as root only";
    // One package test at a time on a machine (several build trees may run theirs).
    lock_ = open("/tmp/cyclone-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    if (Installed("cyclone") || Installed("varnok-dev"))
      GTEST_SKIP() << "the cyclone packages are installed here; the test would replace them";
    dir_ = TempDir();
  }

  void TearDown() override {
    if (systemd_) Shell("systemctl stop cyclone.service 2>/dev/null");
    if (host_ > 0) {
      kill(host_, SIGTERM);
      if (WaitExit(host_, 20) == -2) kill(-host_, SIGKILL);
    }
    Shell("tmux -L " + callers_ + " kill-server 2>/dev/null");
    if (!dir_.empty() && (Installed("cyclone") || Installed("varnok-dev")))
      Shell(Apt() + " purge cyclone varnok-dev >/dev/null 2>&1");
    if (uid_ >= 0) fs::remove_all("/tmp/tmux-" + std::to_string(uid_));
    if (!dir_.empty()) fs::remove_all(dir_);
    if (lock_ >= 0) close(lock_);
  }

  static std::string Apt() {
    return "DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120";
  }
  std::string Pane() const {
    return Shell("tmux -L " + callers_ + " capture-pane -p -t c 2>/dev/null");
  }
  // Exit code of `command`, its output kept for a failure's message.
  int Run(const std::string& command) {
    said_ = Shell("(" + command + ") 2>&1; echo \"rc=$?\"");
    size_t at = said_.rfind("rc=");
    return at == std::string::npos ? -1 : std::atoi(said_.c_str() + at + 3);
  }

  int lock_ = -1;
  std::string dir_, said_;
  std::string callers_ = "pkgcaller" + std::to_string(getpid());
  pid_t host_ = -1;
  int uid_ = -1;
  bool systemd_ = false;
};

TEST_F(Package, InstallsServesATelnetCallerAsItsOwnUserAndGoesAgain) {
  ASSERT_EQ(Run("cpack --config " DOOR_BUILD_DIR "/CPackConfig.cmake -B " + dir_), 0) << said_;
  std::vector<std::string> debs;
  for (const char* name : {"cyclone", "varnok-dev"})
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(std::string(name) + "_", 0) == 0 &&
          e.path().extension() == ".deb")
        debs.push_back(e.path().string());
  ASSERT_EQ(debs.size(), 2u) << said_;
  ASSERT_EQ(Run(Apt() + " install " + debs[0] + " " + debs[1]), 0) << said_;

  // The service's user: a system user without a login shell, owning the board.
  passwd* pw = getpwnam("cyclone");
  ASSERT_NE(pw, nullptr);
  uid_ = int(pw->pw_uid);
  EXPECT_LT(pw->pw_uid, 1000u);
  EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
  EXPECT_STREQ(pw->pw_dir, kHome);
  struct stat board;
  ASSERT_EQ(stat((std::string(kHome) + "/board").c_str(), &board), 0);
  EXPECT_EQ(board.st_uid, pw->pw_uid);
  for (const char* program : {"door", "nodehost", "launch", "boardfile", "screendump"})
    EXPECT_EQ(access(("/opt/cyclone/bin/" + std::string(program)).c_str(), X_OK), 0) << program;
  EXPECT_TRUE(fs::exists("/opt/cyclone/lib/cmake/Varnok/VarnokConfig.cmake"));
  EXPECT_TRUE(fs::exists("/opt/cyclone/include/varnok/kit/core/door_startup.h"));

  // The sysop's settings: a port of the test's own.
  int port = FreeLoopbackPort();
  {
    std::ofstream settings(kSettings);
    settings << "CYCLONE_OPTIONS=\"--listen 127.0.0.1 --port " << port << " --nodes 1-2\"\n";
  }
  UnitStart unit = ReadUnit(kUnit);
  EXPECT_EQ(unit.user, "cyclone");
  systemd_ = SystemdRuns();
  if (systemd_) {
    ASSERT_EQ(Run("systemctl restart cyclone.service"), 0) << said_;
  } else {
    host_ = StartAsTheUnit(unit, dir_ + "/host.out");
    ASSERT_GT(host_, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return Accepts(port); }, 30))
      << ReadFile(dir_ + "/host.out") << Shell("journalctl -u cyclone -n 20 2>&1");

  // A caller on the real telnet client.
  Shell("tmux -L " + callers_ + " new-session -d -s c -x 80 -y 25 'telnet 127.0.0.1 " +
        std::to_string(port) + "; sleep 30'");
  ASSERT_TRUE(WaitFor([&] { return Pane().find("What is your name?") != std::string::npos; }, 30))
      << Pane() << ReadFile(dir_ + "/host.out");
  Shell("tmux -L " + callers_ + " send-keys -t c 'Pat Package' Enter");
  ASSERT_TRUE(WaitFor([&] { return Pane().find(kPrompt) != std::string::npos; }, 30))
      << Pane() << ReadFile(dir_ + "/host.out");
  // Node 1, or node 2 while the port probe above still holds node 1.
  EXPECT_TRUE(Pane().find("node 1") != std::string::npos ||
              Pane().find("node 2") != std::string::npos)
      << Pane();
  Shell("tmux -L " + callers_ + " send-keys -t c x");
  EXPECT_TRUE(WaitFor(
      [&] { return Pane().find("Connection closed by foreign host") != std::string::npos; }, 30))
      << Pane();
  // The call is logged, in the board the host made as the service's user.
  std::string log = std::string(kHome) + "/board/nodehost.log";
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(log).find("caller=\"Pat Package\"") != std::string::npos; }, 10))
      << ReadFile(log);
  EXPECT_NE(ReadFile(log).find(" exit=0 "), std::string::npos) << ReadFile(log);
  struct stat config;
  ASSERT_EQ(stat((std::string(kHome) + "/board/EXPRESS.CF1").c_str(), &config), 0);
  EXPECT_EQ(config.st_uid, pw->pw_uid);

  // Stopped as systemd stops it, then the packages go, and all they made with them.
  if (systemd_) {
    EXPECT_EQ(Run("systemctl stop cyclone.service"), 0) << said_;
  } else {
    kill(host_, SIGTERM);
    EXPECT_EQ(WaitExit(host_, 30), 0) << ReadFile(dir_ + "/host.out");
    host_ = -1;
  }
  ASSERT_EQ(Run(Apt() + " purge cyclone varnok-dev"), 0) << said_;
  EXPECT_EQ(getpwnam("cyclone"), nullptr);
  for (const char* gone : {"/opt/cyclone", kUnit, kSettings, kHome})
    EXPECT_FALSE(fs::exists(gone)) << gone;
}

}  // namespace
}  // namespace door_test
