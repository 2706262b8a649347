// nodehost: the door's own little board for telnet callers. It listens on a
// TCP port, gives each caller a free node, writes the node's board files,
// and starts the door for the caller on the caller's socket inside the
// node's console, a tmux window the sysop can watch and type into. When the
// door ends it reads the drop file back, logs the call and closes the
// connection. A signal stops every door and waits for it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tools/lib/board_writer.h"
#include "tools/lib/caller_greeting.h"
#include "tools/lib/descriptor_passing.h"
#include "tools/lib/door_start.h"
#include "tools/lib/node_console.h"
#include "tools/lib/tmux_consoles.h"
#include "tools/lib/tool_args.h"

namespace {

namespace fs = std::filesystem;

// The defaults in brackets repeat the initializers in Options, so a change belongs in both places.
// The door and the log start empty there and are filled in by Run and SetUpBoard.
const char kUsage[] =
    "usage: nodehost [options] [boardfile write options]\n"
    "\n"
    "Listens for telnet callers and runs the door for each on a free node. Each node\n"
    "has a console, a tmux window the sysop watches and types into (status bar and\n"
    "hot keys included); the window's name says who is on it. Attach with\n"
    "  tmux -L SERVER attach -t nodes\n"
    "(window N is node N, window 10 the call log). SIGTERM, SIGINT or SIGHUP stop the\n"
    "host: every door is ended through its exit procedure and waited for.\n"
    "\n"
    "  --port N              TCP port [2323]\n"
    "  --listen ADDRESS      address to listen on [127.0.0.1]\n"
    "  --nodes A-B           the nodes, 0..9 [1-4]\n"
    "  --board DIR           the board directory: drive C: of the door, its current\n"
    "                        directory, and where the node files are [./board]\n"
    "  --door PATH           the door program [door beside nodehost]\n"
    "  --caller NAME         every caller's name; without it each caller is asked\n"
    "  --charset auto|cp437|utf8  what the caller's terminal shows; auto gives UTF-8 to a\n"
    "                        telnet terminal type that is not a CP437 one [auto]\n"
    "  --minutes N           minutes for each call [60]\n"
    "  --log FILE            the call log [DIR/nodehost.log]\n"
    "  --tmux SERVER         the tmux server's socket name [cyclone]\n"
    "  --screen-dumps DIR    each door saves its last screen as DIR/nodeN.bin\n"
    "  --ttype-wait MS       how long to wait for the terminal type [1500]\n"
    "  --stop-wait SECONDS   how long a stop waits for the doors before killing them [10]\n"
    "  -- SWITCHES           more switches for the door\n"
    "  boardfile write options (boardfile --help) set up a sample board in DIR the first\n"
    "  time (--board-name, --sysop, ...) and the callers' drop files (--security, ...).\n";

constexpr int kNameWaitMs = 120'000;

[[noreturn]] void Fail(const std::string& message) {
  tools::ToolFail("nodehost", message);
}

// Deadlines use the steady clock, so setting the system's time neither cuts a wait short nor
// stretches it. Timestamp uses wall time, for the log only.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Timestamp(std::time_t t) {
  char buf[32];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Names and terminal types come from callers: only printable ASCII goes
// into the log, the window names and the drop file.
std::string Clean(const std::string& text) {
  // Each unwanted byte becomes one underscore, so the length stays: Jo"e#1 gives Jo_e_1. The
  // double quote would end the quoted fields of the log, and # starts a format in tmux.
  std::string out;
  for (char c : text) out += c >= 0x20 && c < 0x7F && c != '"' && c != '#' ? c : '_';
  return out;
}

struct Options {
  int port = 2323;
  std::string listen = "127.0.0.1";
  int first_node = 1, last_node = 4;
  std::string board = "board", door, caller, charset = "auto", log, tmux = "cyclone";
  std::string screen_dumps;
  int minutes = 60;
  int ttype_wait_ms = 1500, stop_wait_s = 10;
  tools::BoardSettings board_files;
  std::vector<std::string> switches;
};

// The host's own options are tried first, so a name in this chain, such as --minutes, never
// reaches the board-file options.
Options Parse(const std::vector<std::string>& list) {
  Options o;
  tools::ToolArgs args("nodehost", list);
  while (args.Next()) {
    const std::string& a = args.Arg();
    if (a == "--port") {
      // Port 0 lets the system choose one; OpenListener then stores the real number.
      o.port = args.Number(0, 65535);
    } else if (a == "--listen") {
      o.listen = args.Value();
    } else if (a == "--nodes") {
      std::string v = args.Value();
      size_t dash = v.find('-');
      // Takes exactly one digit. "1-4" gives 1 and 4, "3" has no dash and gives 3 for both ends,
      // and "2-" fails because the text after the dash is empty.
      auto node = [&](const std::string& text) {
        if (text.size() != 1 || text[0] < '0' || text[0] > '9')
          Fail("--nodes wants A-B with nodes 0..9, not '" + v + "'");
        return text[0] - '0';
      };
      o.first_node = node(v.substr(0, dash));
      o.last_node = dash == std::string::npos ? o.first_node : node(v.substr(dash + 1));
      if (o.last_node < o.first_node) Fail("--nodes A-B wants A <= B");
    } else if (a == "--board") {
      o.board = args.Value();
    } else if (a == "--door") {
      o.door = args.Value();
    } else if (a == "--caller") {
      o.caller = args.Value();
    } else if (a == "--charset") {
      o.charset = args.Value();
      if (o.charset != "auto" && o.charset != "cp437" && o.charset != "utf8")
        Fail("--charset is auto, cp437 or utf8, not " + o.charset);
    } else if (a == "--minutes") {
      o.minutes = args.Number(1, 32767);
    } else if (a == "--log") {
      o.log = args.Value();
    } else if (a == "--tmux") {
      o.tmux = args.Value();
    } else if (a == "--screen-dumps") {
      o.screen_dumps = args.Value();
    } else if (a == "--ttype-wait") {
      o.ttype_wait_ms = args.Number(0, 60'000);
    } else if (a == "--stop-wait") {
      o.stop_wait_s = args.Number(0, 3600);
    } else if (!args.TakeBoardOption(o.board_files)) {
      args.Unknown();
    }
  }
  o.switches = args.Rest();
  return o;
}

// One node: its console's channel, and the call on it.
struct Node {
  int number = 0;
  int console = -1;  // the console's end of the control channel, once it is there
  int caller = -1;   // the caller's socket while a call is on the node
  std::string name;
  pid_t door = -1;  // the door's process, once the console reports it
  std::time_t start = 0;
  // The socket is the only mark of a call: StartCall sets it once the console has been sent the
  // call, and CallEnded resets it.
  bool Busy() const { return caller >= 0; }
};

// A caller still talking to the host, before the door takes the line.
struct Pending {
  int fd = -1;
  // Points into nodes_, which grows only in SetUpBoard, before there are callers, so the address
  // stays good. While this entry exists, FreeNode treats the node as taken.
  Node* node = nullptr;
  std::unique_ptr<tools::CallerGreeting> greeting;
};

// One poll loop in Run owns the calls. A console connects to the control socket, waits in
// unclaimed_ until it names its node, and then becomes that node's channel. A caller comes from
// the listener, sits in pending_ during the greeting, and moves to a node in StartCall; the
// console's "exit" message or the loss of its channel leads to CallEnded, which closes the socket.
// Stop takes over from the loop when a signal arrives. There are no threads, so nothing is locked.
class Host {
 public:
  explicit Host(Options o) : o_(std::move(o)), consoles_(o_.tmux) {}
  int Run();

 private:
  void SetUpBoard();
  void OpenControl();
  void OpenListener();
  void Accept();
  void GreetingStep(Pending& p, const std::string& reply);
  void StartCall(Pending& p);
  void ConsoleMessage(Node& n);
  void CallEnded(Node& n, const std::string& how);
  void ControlConnection();
  void Log(const std::string& line);
  void Stop();
  Node* FreeNode();

  Options o_;
  // Has to stay below o_: members are built in order of declaration, and the constructor reads the
  // tmux name out of the finished o_.
  tools::TmuxConsoles consoles_;
  std::vector<Node> nodes_;
  std::vector<Pending> pending_;
  std::vector<int> unclaimed_;  // control connections that have not said which node
  std::string control_dir_, control_path_;
  int control_ = -1, listener_ = -1;
  // The signal handler writes to one end and Run polls the other, so a signal becomes an ordinary
  // event of the loop.
  int signal_pipe_[2] = {-1, -1};
  bool stopping_ = false;
};

int g_signal_write = -1;
// May interrupt any code, so it only calls write, which is allowed in a handler, and puts errno
// back for whatever was running. The pipe does not block: when it is full the write fails, but the
// bytes already in it wake the loop just as well.
void OnStopSignal(int sig) {
  int saved = errno;
  char c = char(sig);
  if (write(g_signal_write, &c, 1) < 0) {
  }
  errno = saved;
}

// Opens the file anew for each line and appends. If it cannot be opened, the line still goes to
// standard output. The path is settled by SetUpBoard, which has to run first.
void Host::Log(const std::string& line) {
  std::string text = Timestamp(std::time(nullptr)) + " " + line + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (FILE* f = std::fopen(o_.log.c_str(), "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// The sample board: every node's configuration, the conference file and the
// call counters, made the first time and kept after that.
void Host::SetUpBoard() {
  std::error_code failed;
  fs::create_directories(o_.board, failed);
  if (failed) Fail("cannot make the board directory " + o_.board + ": " + failed.message());
  // The directory must exist before canonical can resolve it. The full path then serves as the
  // base for the log and for the consoles' calls.
  o_.board = fs::canonical(o_.board).string();
  if (o_.log.empty()) o_.log = tools::BoardFilePath(o_.board, "nodehost.log");
  tools::BoardSettings& s = o_.board_files;
  s.dir = o_.board;
  // These defaults fill only what the command line left out. As s refers to o_.board_files, they
  // also apply to the settings StartCall copies for each call.
  if (!s.values.count("--board-name")) s.values["--board-name"] = "Cyclone Demo Board";
  if (!s.values.count("--display-dir")) s.values["--display-dir"] = "C:\\";
  if (!s.values.count("--minutes")) s.values["--minutes"] = std::to_string(o_.minutes);
  if (!s.conferences_given) s.conferences.push_back({"Main Board", "C:\\MAIN\\", true});
  for (int n = o_.first_node; n <= o_.last_node; ++n) {
    tools::BoardSettings node = s;
    node.node = n;
    node.drop_file = false;
    // Files that exist are left as they are. EXPRESS.CF has the node's number in its name, so each
    // node has its own; CONFER.CFG and BBS.DAT are shared, and testing again in each round keeps a
    // later node from rewriting what an earlier one made.
    node.board_config =
        !fs::exists(tools::BoardFilePath(o_.board, "EXPRESS.CF" + std::to_string(n)));
    node.conferences_file = !fs::exists(tools::BoardFilePath(o_.board, "CONFER.CFG"));
    node.counters_file = !fs::exists(tools::BoardFilePath(o_.board, "BBS.DAT"));
    std::vector<std::string> warnings;
    try {
      tools::WriteBoardFiles(node, warnings);
    } catch (const tools::BoardError& e) {
      Fail(e.what());
    }
    for (const std::string& w : warnings)
      std::fprintf(stderr, "nodehost: warning: %s\n", w.c_str());
    Node record;
    record.number = n;
    nodes_.push_back(record);
  }
}

// The consoles reach the host over a Unix socket in a directory only this
// user can enter; the callers' sockets travel over it.
void Host::OpenControl() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/nodehost.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminator. It makes the directory with access for the owner alone.
  std::vector<char> dir(base.begin(), base.end());
  dir.push_back(0);
  if (!mkdtemp(dir.data()))
    Fail("cannot make a private directory: " + std::string(strerror(errno)));
  control_dir_ = dir.data();
  control_path_ = control_dir_ + "/control";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating zero have to fit sun_path, hence >= and not >; the test must come
  // before the copy.
  if (control_path_.size() >= sizeof addr.sun_path)
    Fail("the temporary directory's name is too long");
  std::strcpy(addr.sun_path, control_path_.c_str());
  // SOCK_SEQPACKET keeps message boundaries, so "node 3" or "exit 0" arrives whole and needs no
  // framing.
  control_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (control_ < 0 || bind(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(control_, 16) != 0)
    Fail("cannot open the consoles' channel: " + std::string(strerror(errno)));
}

void Host::OpenListener() {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  std::string port = std::to_string(o_.port);
  if (getaddrinfo(o_.listen.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    Fail("cannot listen on " + o_.listen);
  // Non-blocking, so that accept4 returns at once if a caller has hung up between poll and the
  // accept, and the other calls are not held up.
  listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  // Lets a restarted host bind the port while connections of the previous run still linger in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listener_ < 0 || bind(listener_, found->ai_addr, found->ai_addrlen) != 0 ||
      listen(listener_, 16) != 0) {
    freeaddrinfo(found);
    Fail("cannot listen on " + o_.listen + " port " + port + ": " + strerror(errno));
  }
  freeaddrinfo(found);
  // Reads back the bound port: with --port 0 this turns the 0 in o_.port into the number the
  // system picked, which Run then logs.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET)
    o_.port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  else if (bound.ss_family == AF_INET6)
    o_.port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

Node* Host::FreeNode() {
  // A node is free when it has no call, its console is connected and no caller in the greeting
  // holds it. The lowest number wins, since nodes_ is filled in ascending order.
  for (Node& n : nodes_) {
    if (n.Busy() || n.console < 0) continue;
    bool taken = false;
    for (const Pending& p : pending_) taken |= p.node == &n;
    if (!taken) return &n;
  }
  return nullptr;
}

// The host's few lines fit any socket's buffer; a caller who reads nothing
// is never waited for.
void SendAll(int fd, const std::string& bytes) {
  ssize_t n;
  do {
    // Only an interrupted send is tried again. A full buffer fails at once because of
    // MSG_DONTWAIT, and a closed connection gives an error instead of SIGPIPE.
    n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
}

void Host::Accept() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  Node* node = FreeNode();
  if (!node) {
    SendAll(fd, "\r\nSorry, every node is busy. Please call again later.\r\n");
    close(fd);
    Log("turned a caller away: every node is busy");
    return;
  }
  Pending p;
  p.fd = fd;
  p.node = node;
  bool ask = o_.caller.empty();
  p.greeting = std::make_unique<tools::CallerGreeting>(ask, ask ? "New Caller" : o_.caller,
                                                       o_.ttype_wait_ms, kNameWaitMs);
  std::string hello = p.greeting->Start(NowMs());
  // The greeting is moved away with p, so from here on the entry in pending_ has to be used.
  pending_.push_back(std::move(p));
  GreetingStep(pending_.back(), hello);
}

void Host::GreetingStep(Pending& p, const std::string& reply) {
  // The greeting is never given the socket: Start, Receive and Tick return the bytes to send, and
  // an empty string means there is nothing to say.
  if (!reply.empty()) SendAll(p.fd, reply);
}

// The caller's socket goes to the node's console, which starts the door on it.
void Host::StartCall(Pending& p) {
  Node& n = *p.node;
  const tools::CallerGreeting& g = *p.greeting;
  n.name = Clean(g.Name());
  std::string ttype = Clean(g.TerminalType());
  // With auto, a caller whose terminal type never came gets CP437; UTF-8 needs a known type that
  // Cp437Terminal rejects. An explicit charset ignores the type.
  bool utf8 = o_.charset == "utf8" ||
              (o_.charset == "auto" && !ttype.empty() && !tools::Cp437Terminal(ttype));
  // A copy for this call, so one caller's name does not stay in the settings of the next.
  tools::BoardSettings s = o_.board_files;
  s.node = n.number;
  s.local = 0;
  s.values["--name"] = n.name;
  s.values["--com"] = "1";
  // An assignment evaluates its right side first, so count still sees whether --baud was given
  // before the left side creates the key.
  s.values["--baud"] = s.values.count("--baud") ? s.values["--baud"] : "38400";
  std::vector<std::string> warnings;
  try {
    tools::PrepareNode(s, warnings);
  } catch (const tools::BoardError& e) {
    Log("node " + std::to_string(n.number) + ": cannot write the board files: " + e.what());
    SendAll(p.fd, "\r\nSorry, the board cannot take your call just now.\r\n");
    // The node stays free, because n.caller has not been set; Run drops the pending entry after
    // this return.
    close(p.fd);
    return;
  }
  tools::NodeCall call;
  call.door = o_.door;
  call.board_dir = o_.board;
  call.wire_options = tools::WireOptions(true, utf8);
  call.node = n.number;
  call.caller = n.name;
  call.switches = o_.switches;
  if (!o_.screen_dumps.empty())
    call.environment.push_back("DOORPC_SCREEN_DUMP=" + o_.screen_dumps + "/node" +
                               std::to_string(n.number) + ".bin");
  if (!tools::SendWithDescriptor(n.console, tools::EncodeNodeCall(call), p.fd)) {
    Log("node " + std::to_string(n.number) + ": its console does not answer");
    SendAll(p.fd, "\r\nSorry, the board cannot take your call just now.\r\n");
    close(p.fd);
    return;
  }
  // The host keeps its own descriptor beside the one sent to the console. It marks the node as
  // busy and lets CallEnded hang up.
  n.caller = p.fd;
  // Stays -1 until the console's "pid" message, so no signal can go to the door of an earlier
  // call.
  n.door = -1;
  n.start = std::time(nullptr);
  consoles_.Label(n.number, n.name);
  Log("node " + std::to_string(n.number) + ": \"" + n.name + "\" calls, terminal \"" + ttype +
      "\", " + (utf8 ? "utf8" : "cp437"));
}

// Here how is the text after "exit " or "lost" when the console or its report is missing. The log
// line has to come before the name and the socket are reset, and a missing drop file shows as
// minutes_left=?.
void Host::CallEnded(Node& n, const std::string& how) {
  std::vector<uint8_t> drop = tools::ReadDropFile(o_.board, n.number);
  std::string left =
      drop.empty() ? "?" : std::to_string(kit::pcedoor::MinutesLeftField.Get(drop.data()));
  Log("call node=" + std::to_string(n.number) + " caller=\"" + n.name + "\" start=\"" +
      Timestamp(n.start) + "\" end=\"" + Timestamp(std::time(nullptr)) + "\" exit=" + how +
      " minutes_left=" + left);
  // shutdown ends the connection even if another process still holds a descriptor for the socket;
  // close alone would only give up the host's own.
  shutdown(n.caller, SHUT_RDWR);
  close(n.caller);
  n.caller = -1;
  n.door = -1;
  n.name.clear();
  // During a stop the tmux server is about to be killed, so the window is not renamed.
  if (!stopping_) consoles_.Label(n.number, "");
}

void Host::ConsoleMessage(Node& n) {
  std::string text;
  int fd = -1;
  if (!tools::ReceiveWithDescriptor(n.console, text, fd)) {
    close(n.console);
    n.console = -1;
    // With the channel gone no "exit" can follow, so the call has to be ended here or the node
    // would stay busy.
    if (n.Busy()) CallEnded(n, "lost");
    if (!stopping_) Log("node " + std::to_string(n.number) + ": its console closed");
    return;
  }
  // These messages need no descriptor; one that comes along is closed so it does not leak.
  if (fd >= 0) close(fd);
  if (text.rfind("pid ", 0) == 0) {
    n.door = pid_t(std::atoi(text.c_str() + 4));
    // "pid 1234" gives 1234. If the stop began before this message, Stop had no process to signal,
    // so the door gets its SIGTERM now.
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
  // SO_PEERCRED gives the user id the kernel recorded for the connecting process, not one the
  // process states itself.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
    close(fd);
    return;
  }
  unclaimed_.push_back(fd);
}

void Host::Stop() {
  stopping_ = true;
  // Closed first, so no new call comes in while the running ones end.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  for (Pending& p : pending_) {
    SendAll(p.fd, "\r\nThe board is shutting down. Please call again later.\r\n");
    close(p.fd);
  }
  pending_.clear();
  for (Node& n : nodes_)
    if (n.Busy() && n.door > 0) kill(n.door, SIGTERM);
  // The doors end through their exit procedures; a door that does not is
  // killed when the wait is over.
  int64_t give_up = NowMs() + int64_t(o_.stop_wait_s) * 1000;
  bool killed = false;
  // Waits while a busy node still has a console. ConsoleMessage ends the calls as their reports
  // arrive, which shrinks the list until it is empty.
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Node*> who;
    for (Node& n : nodes_)
      if (n.Busy() && n.console >= 0) {
        fds.push_back({n.console, POLLIN, 0});
        who.push_back(&n);
      }
    if (fds.empty()) break;
    int64_t left = give_up - NowMs();
    if (left <= 0) {
      // Two periods: with the default of 10 seconds, doors still running are killed at 10, and the
      // consoles then get 5 more seconds to report before the loop gives up at about 15.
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
  for (Node& n : nodes_) {
    // Calls whose end was never reported still get their log line and have their sockets closed.
    if (n.Busy()) CallEnded(n, "lost");
    if (n.console >= 0) close(n.console);
    n.console = -1;
  }
  for (int fd : unclaimed_) close(fd);
  consoles_.Stop();
  close(control_);
  fs::remove_all(control_dir_);
  Log("stopped");
}

int Host::Run() {
  // Comes first because it settles the full board path and the log's name, which the later steps
  // and Log use.
  SetUpBoard();
  if (o_.door.empty()) o_.door = tools::DoorBesideMe();
  o_.door = fs::absolute(o_.door).string();  // the consoles start it from the board directory
  if (access(o_.door.c_str(), X_OK) != 0) Fail("cannot run the door " + o_.door);
  if (!o_.screen_dumps.empty()) {
    std::error_code ignored;
    fs::create_directories(o_.screen_dumps, ignored);
    // Made absolute because the path goes into the door's environment, and the door is started
    // from the board directory.
    o_.screen_dumps = fs::absolute(o_.screen_dumps).string();
  }
  // The pipe and g_signal_write must be ready before sigaction, or an early signal would find
  // nowhere to write.
  if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) Fail("no pipe");
  g_signal_write = signal_pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The control socket has to be listening before tmux starts the consoles, which connect to it at
  // once. Opening the port here too means a port in use is reported before any window is made.
  OpenControl();
  OpenListener();
  std::string me = fs::read_symlink("/proc/self/exe").string();
  std::vector<int> numbers;
  std::vector<std::string> commands;
  for (const Node& n : nodes_) {
    numbers.push_back(n.number);
    // The console is this same program started with --console, which main recognises. exec
    // replaces the shell, so the window holds the console process itself.
    commands.push_back("exec " + tools::ShellQuote(me) + " --console " +
                       tools::ShellQuote(control_path_) + " " + std::to_string(n.number));
  }
  // Creates the log if needed, so tail in the "calls" window has a file to show.
  if (FILE* f = std::fopen(o_.log.c_str(), "a")) std::fclose(f);
  if (!consoles_.Start(numbers, commands, o_.log)) {
    fs::remove_all(control_dir_);
    Fail(
        "cannot start the node consoles: is tmux installed, or does another node host use "
        "the tmux server '" +
        o_.tmux + "' (--tmux NAME)?");
  }
  Log("listening on " + o_.listen + " port " + std::to_string(o_.port) + ", nodes " +
      std::to_string(o_.first_node) + "-" + std::to_string(o_.last_node) + ", board " + o_.board);
  Log("node consoles: " + consoles_.AttachCommand());

  // Callers wait in the listener's queue until every console has come up
  // (or the consoles have had their time).
  int64_t consoles_due = NowMs() + 10'000;
  while (!stopping_) {
    bool ready = NowMs() >= consoles_due;
    if (!ready) {
      ready = true;
      for (const Node& n : nodes_) ready &= n.console >= 0;
    }
    // The list is laid out as signal pipe, control socket, listener, unclaimed, nodes, pending.
    // With one unclaimed connection and four nodes, these last three groups start at 3, 4 and 8.
    std::vector<pollfd> fds = {{signal_pipe_[0], POLLIN, 0}, {control_, POLLIN, 0}};
    size_t listener_at = fds.size();
    // poll skips a negative descriptor and reports no events for it, so the slot keeps its place
    // while callers wait. Nodes without a console rely on the same rule.
    fds.push_back({ready ? listener_ : -1, POLLIN, 0});
    size_t unclaimed_at = fds.size();
    for (int fd : unclaimed_) fds.push_back({fd, POLLIN, 0});
    size_t nodes_at = fds.size();
    for (Node& n : nodes_) fds.push_back({n.console, POLLIN, 0});
    size_t pending_at = fds.size();
    int64_t deadline = INT64_MAX;
    for (Pending& p : pending_) {
      fds.push_back({p.fd, POLLIN, 0});
      deadline = std::min(deadline, p.greeting->Deadline());
    }
    // Without this, poll could sleep past the consoles' time limit and leave the listener closed
    // to waiting callers.
    if (!ready) deadline = std::min(deadline, consoles_due);
    // No deadline gives -1, which waits without limit; one already past gives 0, so poll returns
    // at once and Tick can act on it.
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
    for (size_t i = 0; i < unclaimed_.size(); ++i) {
      if (!fds[unclaimed_at + i].revents) continue;
      std::string text;
      int fd = -1;
      int channel = unclaimed_[i];
      bool said = tools::ReceiveWithDescriptor(channel, text, fd);
      if (fd >= 0) close(fd);
      Node* node = nullptr;
      // "node 3" claims node 3 only if it has no console yet. An unknown number, a second claim or
      // any other text gets the connection closed.
      if (said && text.rfind("node ", 0) == 0)
        for (Node& n : nodes_)
          if (n.number == std::atoi(text.c_str() + 5) && n.console < 0) node = &n;
      if (node)
        node->console = channel;
      else
        close(channel);
      unclaimed_[i] = -1;
    }
    std::erase(unclaimed_, -1);
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (fds[nodes_at + i].fd >= 0 && fds[nodes_at + i].revents) ConsoleMessage(nodes_[i]);
    // Greetings: bytes in, waits run out, calls start.
    std::vector<Pending> still;
    for (size_t i = 0; i < pending_.size(); ++i) {
      Pending& p = pending_[i];
      bool gone = false;
      if (i < fds.size() - pending_at && fds[pending_at + i].revents) {
        uint8_t buf[512];
        ssize_t got = recv(p.fd, buf, sizeof buf, 0);
        // Zero means the caller hung up and a negative result is an error; both drop the call
        // without a goodbye.
        if (got <= 0)
          gone = true;
        else
          GreetingStep(p, p.greeting->Receive(buf, size_t(got), NowMs()));
      }
      // Runs in each round, with or without new bytes, so the greeting's waits can expire for a
      // silent caller.
      if (!gone) GreetingStep(p, p.greeting->Tick(NowMs()));
      if (gone || p.greeting->TimedOut()) {
        if (!gone) SendAll(p.fd, "\r\nNo name, no call. Goodbye.\r\n");
        close(p.fd);
      } else if (p.greeting->Done()) {
        // StartCall either hands the socket to the node or closes it, so the entry is not kept in
        // both cases.
        StartCall(p);
      } else {
        still.push_back(std::move(p));
      }
    }
    pending_ = std::move(still);
    // Has to follow the swap of pending_: a caller added earlier would be lost with the old list.
    // One caller is taken per round; poll reports the listener again if more are waiting.
    if (fds[listener_at].revents) Accept();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Matches exactly the command Run builds for a window, and must come before Parse, which would
  // reject --console as unknown.
  if (args.size() == 3 && args[0] == "--console" && args[2].size() == 1 && args[2][0] >= '0' &&
      args[2][0] <= '9')
    return tools::RunNodeConsole(args[1], args[2][0] - '0');
  Host host(Parse(args));
  return host.Run();
}
