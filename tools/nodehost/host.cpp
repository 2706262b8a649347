#include "tools/nodehost/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kit/core/board_files.h"
#include "tools/lib/caller_name.h"
#include "tools/lib/descriptor_passing.h"
#include "tools/lib/door_start.h"
#include "tools/nodehost/agent.h"
#include "tools/nodehost/node_console.h"
#include "tools/nodehost/rlogin_transport.h"
#include "tools/nodehost/sample_board.h"
#include "tools/nodehost/ssh_transport.h"
#include "tools/nodehost/telnet_transport.h"
#include "tools/nodehost/web_transport.h"

namespace nodehost {

namespace {

namespace fs = std::filesystem;

constexpr int kNameWaitMs = 120'000;
constexpr char kShuttingDown[] = "\r\nThe board is shutting down. Please call again later.\r\n";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Terminal types come from callers: only printable ASCII goes into the log.
std::string Clean(const std::string& text) {
  std::string out;
  for (char c : text) out += c >= 0x20 && c < 0x7F && c != '"' && c != '#' ? c : '_';
  return out;
}

// A caller's name (CP437, no control characters) as the log and the window
// names show it: the PC's glyphs in UTF-8, with no quote to end the log's
// quoting and no '#' for tmux to take as a format.
std::string Shown(const std::string& cp437) {
  std::string out = tools::CallerTextUtf8(cp437);
  for (char& c : out)
    if (c == '"' || c == '#') c = '_';
  return out;
}

// The host's few lines fit any socket's buffer; a caller who reads nothing
// is never waited for.
void SendAll(int fd, const std::string& bytes) {
  ssize_t n;
  do {
    n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
}

// The page as the source tree has it, with its packages installed there.
std::string DefaultWebDir() {
#ifdef NODEHOST_WEB_DIR
  return NODEHOST_WEB_DIR;
#else
  return "web";
#endif
}

int g_signal_write = -1;
void OnStopSignal(int sig) {
  int saved = errno;
  char c = char(sig);
  if (write(g_signal_write, &c, 1) < 0) {
  }
  errno = saved;
}

// The consoles' channel goes with the host however it ends, a failed start
// included (a service manager's retries would otherwise pile them up), and
// so does the run record of a start that failed.
std::string g_control_dir, g_starting_record;
void RemoveRunFiles() {
  std::error_code ignored;
  if (!g_control_dir.empty()) fs::remove_all(g_control_dir, ignored);
  g_control_dir.clear();
  if (!g_starting_record.empty()) fs::remove(g_starting_record, ignored);
  g_starting_record.clear();
}

}  // namespace

// The consoles reach the host over a Unix socket in a directory only this
// user can enter; the callers' sockets travel over it.
void Host::OpenControl() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/nodehost.XXXXXX";
  std::vector<char> dir(base.begin(), base.end());
  dir.push_back(0);
  if (!mkdtemp(dir.data()))
    Fail("cannot make a private directory: " + std::string(strerror(errno)));
  control_dir_ = dir.data();
  g_control_dir = control_dir_;
  control_path_ = control_dir_ + "/control";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (control_path_.size() >= sizeof addr.sun_path)
    Fail("the temporary directory's name is too long");
  std::strcpy(addr.sun_path, control_path_.c_str());
  control_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (control_ < 0 || bind(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(control_, 16) != 0)
    Fail("cannot open the consoles' channel: " + std::string(strerror(errno)));
}

// Calls from one address on nodes and in the greeting: a few silent callers
// from one place must not hold a small board.
int Host::CallsFrom(const std::string& address) {
  int calls = 0;
  for (const Node& n : nodes_.All()) calls += n.Busy() && PeerHost(n.peer) == address;
  for (const Pending& p : pending_) calls += PeerHost(p.call.peer) == address;
  return calls;
}

void Host::Place(Arrival call) {
  if (o_.max_per_address > 0 && CallsFrom(PeerHost(call.peer)) >= o_.max_per_address) {
    SendAll(call.fd,
            "\r\nSorry, too many calls from your address at once. Please call again "
            "later.\r\n");
    close(call.fd);
    log_.Line("turned a " + call.transport + " caller from " + call.peer +
              " away: too many calls from that address");
    return;
  }
  Node* node = nodes_.Claim();
  if (!node) {
    SendAll(call.fd, "\r\nSorry, every node is busy. Please call again later.\r\n");
    close(call.fd);
    log_.Line("turned a " + call.transport + " caller from " + call.peer +
              " away: every node is busy");
    return;
  }
  Pending p;
  p.call = std::move(call);
  p.node = node;
  node->reserved = true;
  // A name from the handshake (SSH, rlogin) is the caller's unless the
  // sysop wants every caller asked.
  const std::string& given = o_.caller.empty() ? p.call.name : o_.caller;
  bool ask = o_.caller.empty() && (given.empty() || o_.ask_name);
  p.greeting = std::make_unique<CallerGreeting>(ask, ask ? "New Caller" : given, o_.ttype_wait_ms,
                                                kNameWaitMs, p.call.telnet,
                                                p.call.terminal_type.substr(0, 40));
  std::string hello = p.greeting->Start(NowMs());
  if (p.greeting->Done()) {  // nothing to ask: the handshake told all
    StartCall(p);
    return;
  }
  pending_.push_back(std::move(p));
  GreetingStep(pending_.back(), hello);
}

void Host::GreetingStep(Pending& p, const std::string& reply) {
  if (!reply.empty()) SendAll(p.call.fd, reply);
}

// The call's stream goes to the node's console, which starts the door on it.
void Host::StartCall(Pending& p) {
  Node& n = *p.node;
  n.reserved = false;
  const CallerGreeting& g = *p.greeting;
  const std::string& name = g.Name();
  std::string ttype = Clean(g.TerminalType());
  bool utf8 = p.call.unicode || o_.charset == "utf8" ||
              (o_.charset == "auto" && !ttype.empty() && !tools::Cp437Terminal(ttype));
  NodePlace place = PlaceOfNode(o_.board, n.number);
  tools::BoardSettings s = SampleBoard(o_);
  s.dir = place.dir;
  s.node = place.door_node;
  s.values["--drop-node"] = std::to_string(n.number);
  s.local = 0;
  s.values["--name"] = name;
  s.values["--com"] = "1";
  s.values["--baud"] = s.values.count("--baud") ? s.values["--baud"] : "38400";
  std::vector<std::string> warnings;
  std::string node = "node " + std::to_string(n.number);
  std::string error;
  try {
    if (!PrepareNodeDirectory(o_.board, n.number, error)) throw tools::BoardError(error);
    tools::PrepareNode(s, warnings, o_.reconfigure);
  } catch (const tools::BoardError& e) {
    log_.Line(node + ": cannot write the board files: " + e.what());
    SendAll(p.call.fd, "\r\nSorry, the board cannot take your call just now.\r\n");
    close(p.call.fd);
    nodes_.Release(n);
    return;
  }
  NodeCall call;
  call.door = o_.door;
  call.board_dir = o_.board;
  call.pcexpress = place.pcexpress;
  call.wire_options = tools::WireOptions(p.call.telnet, utf8);
  call.node = place.door_node;
  call.caller = name;
  call.switches = o_.switches;
  if (!o_.screen_dumps.empty())
    call.environment.push_back("DOORPC_SCREEN_DUMP=" + o_.screen_dumps + "/node" +
                               std::to_string(n.number) + ".bin");
  if (!tools::SendWithDescriptors(n.console, EncodeNodeCall(call), {p.call.fd, n.claim})) {
    log_.Line(node + ": its console does not answer");
    SendAll(p.call.fd, "\r\nSorry, the board cannot take your call just now.\r\n");
    close(p.call.fd);
    nodes_.Release(n);
    return;
  }
  n.caller = p.call.fd;
  n.name = Shown(name);
  n.transport = p.call.transport;
  n.peer = p.call.peer;
  n.door = -1;
  n.start = std::time(nullptr);
  consoles_.Label(n.number, n.name);
  SaveRecord();
  log_.Line(node + ": \"" + n.name + "\" calls by " + n.transport + " from " + n.peer +
            ", terminal \"" + ttype + "\", " + (utf8 ? "utf8" : "cp437"));
}

std::string Host::MinutesLeft(int node) const {
  NodePlace place = PlaceOfNode(o_.board, node);
  std::vector<uint8_t> drop = tools::ReadDropFile(place.dir, place.door_node);
  return drop.empty() ? "?" : std::to_string(kit::pcedoor::MinutesLeftField.Get(drop.data()));
}

void Host::CallEnded(Node& n, const std::string& how) {
  log_.Line(CallLine(n.number, n.name, n.transport, n.peer, n.start, how, MinutesLeft(n.number)));
  // A caller whose door the stop ended hears why the line goes.
  if (stopping_) SendAll(n.caller, kShuttingDown);
  shutdown(n.caller, SHUT_RDWR);
  close(n.caller);
  n.caller = -1;
  n.door = -1;
  nodes_.Release(n);
  n.name.clear();
  n.transport.clear();
  n.peer.clear();
  SaveRecord();
  if (!stopping_) consoles_.Label(n.number, "");
}

void Host::ConsoleMessage(Node& n) {
  std::string text;
  int fd = -1;
  if (!tools::ReceiveWithDescriptor(n.console, text, fd)) {
    close(n.console);
    n.console = -1;
    if (n.Busy()) CallEnded(n, "lost");
    if (!stopping_) log_.Line("node " + std::to_string(n.number) + ": its console closed");
    return;
  }
  if (fd >= 0) close(fd);
  if (text.rfind("pid ", 0) == 0) {
    n.door = pid_t(std::atoi(text.c_str() + 4));
    SaveRecord();
    if (stopping_ && n.door > 0) kill(n.door, SIGTERM);
  } else if (text.rfind("exit ", 0) == 0 && n.Busy()) {
    CallEnded(n, text.substr(5));
  }
}

// A console says which node it serves; only this user's processes count.
void Host::ControlConnection() {
  int fd = accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
    close(fd);
    return;
  }
  unclaimed_.push_back(fd);
}

void Host::ConsoleSaid(size_t i) {
  std::string text;
  int fd = -1;
  int channel = unclaimed_[i];
  bool said = tools::ReceiveWithDescriptor(channel, text, fd);
  if (fd >= 0) close(fd);
  Node* node = nullptr;
  if (said && text.rfind("node ", 0) == 0) {
    node = nodes_.Find(std::atoi(text.c_str() + 5));
    if (node && node->console >= 0) node = nullptr;
  }
  if (node)
    node->console = channel;
  else
    close(channel);
  unclaimed_[i] = -1;
}

void Host::Stop() {
  stopping_ = true;
  for (auto& t : transports_) t->Stop();
  for (Pending& p : pending_) {
    SendAll(p.call.fd, kShuttingDown);
    close(p.call.fd);
    p.node->reserved = false;
    nodes_.Release(*p.node);
  }
  pending_.clear();
  for (Node& n : nodes_.All())
    if (n.Busy() && n.door > 0) kill(n.door, SIGTERM);
  // The doors end through their exit procedures; a door that does not is
  // killed when the wait is over.
  int64_t give_up = NowMs() + int64_t(o_.stop_wait_s) * 1000;
  bool killed = false;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Node*> who;
    for (Node& n : nodes_.All())
      if (n.Busy() && n.console >= 0) {
        fds.push_back({n.console, POLLIN, 0});
        who.push_back(&n);
      }
    if (fds.empty()) break;
    int64_t left = give_up - NowMs();
    if (left <= 0) {
      if (killed) break;
      for (Node* n : who)
        if (n->door > 0) kill(n->door, SIGKILL);
      killed = true;
      give_up = NowMs() + 5000;
      continue;
    }
    if (poll(fds.data(), fds.size(), int(left)) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) ConsoleMessage(*who[i]);
  }
  for (Node& n : nodes_.All()) {
    if (n.Busy()) CallEnded(n, "lost");
    if (n.console >= 0) close(n.console);
    n.console = -1;
  }
  for (int fd : unclaimed_) close(fd);
  consoles_.Stop();
  for (pid_t pid : headless_)
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  close(control_);
  RemoveRunFiles();
  record_.Remove();
  log_.Line("stopped");
}

void Host::SaveRecord() {
  RunState s;
  s.host = getpid();
  s.machine = machine_;
  s.control_dir = control_dir_;
  s.tmux = o_.tmux;
  s.tmux_pid = tmux_pid_;
  for (const Node& n : nodes_.All())
    if (n.Busy()) s.calls.push_back({n.number, n.start, n.door, n.transport, n.peer, n.name});
  record_.Write(s);
}

namespace {

bool Running(pid_t pid) {
  std::string stat;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::getline(in, stat);
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The consoles' channel of a host that was killed, if it is what it says.
void RemoveLeftControlDir(const std::string& dir) {
  struct stat st {};
  if (fs::path(dir).filename().string().rfind("nodehost.", 0) != 0 ||
      lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

// A host killed outright left its record: its tmux server goes (the doors
// still on its consoles are hung up and end through their exit
// procedures), then its channel, and its open calls are logged as cut off.
// Another machine's processes are not ours to see or end; its calls are
// logged all the same.
void Host::Recover(const RunState& left) {
  log_.Line("the host before (pid " + std::to_string(left.host) + ") ended without a stop; " +
            std::to_string(left.calls.size()) + " call(s) cut off");
  if (left.machine.empty() || left.machine == machine_) {
    TmuxConsoles old(left.tmux);
    if (left.tmux_pid > 0 && old.ServerPid() == left.tmux_pid) old.KillServer();
    int64_t give_up = NowMs() + int64_t(o_.stop_wait_s) * 1000;
    for (const OpenCall& c : left.calls) {
      while (c.door > 0 && Running(c.door) && NowMs() < give_up) usleep(20'000);
      std::error_code failed;
      fs::path exe = fs::read_symlink("/proc/" + std::to_string(c.door) + "/exe", failed);
      if (c.door > 0 && Running(c.door) && !failed && fs::equivalent(exe, o_.door, failed))
        kill(c.door, SIGKILL);
    }
    RemoveLeftControlDir(left.control_dir);
  }
  for (const OpenCall& c : left.calls)
    log_.Line(
        CallLine(c.node, c.name, c.transport, c.peer, c.start, "cut-off", MinutesLeft(c.node)));
}

// The records of other hosts on the board that died: each whose lock is
// free is taken over, recovered and removed. An empty one belongs to a host
// that is just starting and is left alone.
void Host::RecoverOthers(const std::string& own_record) {
  std::error_code failed;
  for (const fs::directory_entry& e : fs::directory_iterator(o_.board, failed)) {
    std::string path = e.path().string();
    if (path == own_record || !IsRunRecordName(e.path().filename().string())) continue;
    RunRecord other;
    RunState left;
    if (!other.Take(path, left)) continue;  // a live host's
    if (left.host <= 0) {
      other.Drop();
      continue;
    }
    Recover(left);
    other.Remove();
  }
}

// Every call holds a few descriptors here (its stream, its console's
// channel, its claim): a few hundred nodes need more than the usual 1024.
void Host::RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Without tmux each node's console is a child of the host with no
// terminal: the door keeps its screen in memory and reads no keys.
void Host::StartHeadlessConsoles(const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // a session of its own, as a terminal's console has
      int devnull = open("/dev/null", O_RDWR);
      for (int fd : {0, 1}) dup2(devnull, fd);
      setenv("DOORPC_CONSOLE", "none", 1);
      signal(SIGPIPE, SIG_DFL);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) Fail("cannot start the node consoles: " + std::string(strerror(errno)));
    headless_.push_back(pid);
  }
}

int Host::Run() {
  SetUpSampleBoard(o_);
  std::string error;
  if (!nodes_.OpenClaims(o_.board, error)) Fail(error);
  nodes_.SetMaxCalls(o_.max_calls);
  for (int n = o_.first_node; n <= o_.last_node; ++n) nodes_.Add(n);
  RaiseDescriptorLimit();
  if (o_.door.empty()) o_.door = tools::DoorBesideMe();
  o_.door = fs::absolute(o_.door).string();  // the consoles start it from the board directory
  if (access(o_.door.c_str(), X_OK) != 0) Fail("cannot run the door " + o_.door);
  if (!o_.screen_dumps.empty()) {
    std::error_code ignored;
    fs::create_directories(o_.screen_dumps, ignored);
    o_.screen_dumps = fs::absolute(o_.screen_dumps).string();
  }
  if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) Fail("no pipe");
  g_signal_write = signal_pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  log_.Open(o_.log);
  RunState left;
  std::atexit(RemoveRunFiles);
  char machine[256] = {};
  gethostname(machine, sizeof machine - 1);
  machine_ = machine;
  // Hosts on one board each keep a record: a host with tmux consoles under
  // its server's name (two hosts cannot share a server), one without under
  // a name of its own.
  std::string record = RunRecordPath(
      o_.board, machine_, o_.tmux_consoles ? o_.tmux : "headless-" + std::to_string(getpid()));
  if (!record_.Take(record, left))
    Fail("another node host serves " + o_.board + " with the tmux server '" + o_.tmux +
         "' (--tmux NAME)");
  if (left.host > 0) Recover(left);
  RecoverOthers(record);
  g_starting_record = record;
  OpenControl();
  SaveRecord();  // what is left now is this host's, should its start fail
  auto telnet = std::make_unique<TelnetTransport>(o_.listen, o_.port, o_.proxy_from);
  o_.port = telnet->Port();
  transports_.push_back(std::move(telnet));
  std::vector<std::string> more_ports;
  if (o_.ssh_port >= 0) {
    auto ssh = std::make_unique<SshTransport>(
        o_.listen, o_.ssh_port,
        o_.ssh_key.empty() ? o_.board + "/ssh_host_ed25519_key" : o_.ssh_key,
        o_.handshake_wait_s * 1000);
    more_ports.push_back("ssh port " + std::to_string(ssh->Port()));
    transports_.push_back(std::move(ssh));
  }
  if (o_.rlogin_port >= 0) {
    auto rlogin =
        std::make_unique<RloginTransport>(o_.listen, o_.rlogin_port, o_.handshake_wait_s * 1000);
    more_ports.push_back("rlogin port " + std::to_string(rlogin->Port()));
    transports_.push_back(std::move(rlogin));
  }
  if (o_.web_port >= 0) {
    WebOptions w;
    w.address = o_.listen;
    w.port = o_.web_port;
    std::string dir = o_.web_dir.empty() ? DefaultWebDir() : o_.web_dir;
    w.page_dir = fs::absolute(dir + "/page").string();
    w.xterm_dir = fs::absolute(dir + "/node_modules/@xterm/xterm").string();
    w.proxy = o_.web_proxy;
    w.handshake_ms = o_.handshake_wait_s * 1000;
    auto web = std::make_unique<WebTransport>(w);
    more_ports.push_back("web port " + std::to_string(web->Port()));
    transports_.push_back(std::move(web));
  }
  std::string me = fs::read_symlink("/proc/self/exe").string();
  std::vector<int> numbers;
  std::vector<std::string> commands;
  for (const Node& n : nodes_.All()) {
    numbers.push_back(n.number);
    commands.push_back("exec " + ShellQuote(me) + " --console " + ShellQuote(control_path_) + " " +
                       std::to_string(n.number));
  }
  if (!o_.tmux_consoles) {
    StartHeadlessConsoles(commands);
  } else if (!consoles_.Start(numbers, commands, o_.log)) {
    std::string why = consoles_.Failure();
    consoles_.Stop();  // the windows made before the one that failed
    Fail("cannot start the node consoles: " + why);
  }
  if (o_.tmux_consoles) tmux_pid_ = consoles_.ServerPid();
  SaveRecord();
  g_starting_record.clear();  // from now on a host that dies leaves it for the next
  log_.Line("listening on " + o_.listen + " port " + std::to_string(o_.port) + ", nodes " +
            std::to_string(o_.first_node) + "-" + std::to_string(o_.last_node) + ", board " +
            o_.board);
  for (const std::string& line : more_ports) log_.Line("listening on " + o_.listen + " " + line);
  if (o_.agent_port >= 0) {
    agent_ = std::make_unique<Agent>(o_.listen, o_.agent_port);
    log_.Line("agent check on " + o_.listen + " port " + std::to_string(agent_->Port()));
  }
  log_.Line(o_.tmux_consoles ? "node consoles: " + consoles_.AttachCommand()
                             : "node consoles: none (the doors' screens stay in memory)");

  // Callers wait in the listeners' queues until every console has come up
  // (or the consoles have had their time).
  int64_t consoles_due = NowMs() + 10'000;
  while (!stopping_) {
    bool ready = NowMs() >= consoles_due;
    if (!ready) {
      ready = true;
      for (const Node& n : nodes_.All()) ready &= n.console >= 0;
    }
    std::vector<pollfd> fds = {{signal_pipe_[0], POLLIN, 0}, {control_, POLLIN, 0}};
    std::vector<size_t> transport_at;
    int64_t deadline = ready ? INT64_MAX : consoles_due;
    for (auto& t : transports_) {
      transport_at.push_back(fds.size());
      t->AddPollFds(fds, ready);
      deadline = std::min(deadline, t->Deadline());
    }
    transport_at.push_back(fds.size());
    size_t unclaimed_at = fds.size();
    for (int fd : unclaimed_) fds.push_back({fd, POLLIN, 0});
    size_t nodes_at = fds.size();
    for (Node& n : nodes_.All()) fds.push_back({n.console, POLLIN, 0});
    fds.push_back({consoles_.BusyFd(), POLLIN, 0});
    size_t agent_at = fds.size();
    if (agent_) agent_->AddPollFds(fds);
    size_t pending_at = fds.size();
    for (Pending& p : pending_) {
      fds.push_back({p.call.fd, POLLIN, 0});
      deadline = std::min(deadline, p.greeting->Deadline());
    }
    int wait = deadline == INT64_MAX ? -1 : int(std::max<int64_t>(0, deadline - NowMs()));
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) Fail("poll failed");

    if (fds[0].revents) {
      char sig;
      while (read(signal_pipe_[0], &sig, 1) == 1) {
      }
      Stop();
      break;
    }
    if (fds[1].revents) ControlConnection();
    for (size_t i = 0; i < unclaimed_.size(); ++i)
      if (fds[unclaimed_at + i].revents) ConsoleSaid(i);
    std::erase(unclaimed_, -1);
    for (size_t i = 0; i < nodes_.All().size(); ++i)
      if (fds[nodes_at + i].fd >= 0 && fds[nodes_at + i].revents) ConsoleMessage(nodes_.All()[i]);
    if (fds[agent_at - 1].revents) consoles_.Reap();
    // Greetings: bytes in, waits run out, calls start.
    std::vector<Pending> still;
    for (size_t i = 0; i < pending_.size(); ++i) {
      Pending& p = pending_[i];
      bool gone = false;
      if (pending_at + i < fds.size() && fds[pending_at + i].revents) {
        uint8_t buf[512];
        ssize_t got = recv(p.call.fd, buf, sizeof buf, 0);
        if (got <= 0)
          gone = true;
        else
          GreetingStep(p, p.greeting->Receive(buf, size_t(got), NowMs()));
      }
      if (!gone) GreetingStep(p, p.greeting->Tick(NowMs()));
      if (gone || p.greeting->TimedOut()) {
        if (!gone) SendAll(p.call.fd, "\r\nNo name, no call. Goodbye.\r\n");
        close(p.call.fd);
        p.node->reserved = false;
        nodes_.Release(*p.node);
      } else if (p.greeting->Done()) {
        StartCall(p);
      } else {
        still.push_back(std::move(p));
      }
    }
    pending_ = std::move(still);
    // New callers last: a node freed above is theirs.
    std::vector<Arrival> arrivals;
    for (size_t t = 0; t < transports_.size(); ++t)
      transports_[t]->Ready(&fds[transport_at[t]], transport_at[t + 1] - transport_at[t], arrivals);
    for (Arrival& a : arrivals) Place(std::move(a));
    // The balancer hears what is free once this round's callers have their nodes.
    if (agent_)
      agent_->Ready(&fds[agent_at], pending_at - agent_at, nodes_.Claimable(), nodes_.InUse(),
                    nodes_.Capacity());
  }
  return 0;
}

}  // namespace nodehost
