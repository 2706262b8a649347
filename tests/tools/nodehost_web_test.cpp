// Callers of the node host in a web browser: headless Chromium on the page,
// its terminal's cells read through xterm.js's buffer API; the forwarding
// header on a WebSocket of the test's own.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "pc/console/cp437.h"
#include "tests/tools/nodehost_calls.h"
#include "tools/nodehost/web_transport.h"

namespace door_test {
namespace {

TEST(WebPeer, TheForwardingHeaderCountsFromTheNamedProxyAlone) {
  struct Case {
    const char *socket, *forwarded, *proxy, *peer;
  } cases[] = {
      {"127.0.0.1:4000", "203.0.113.7", "", "127.0.0.1:4000"},  // no proxy named
      {"127.0.0.1:4000", "203.0.113.7", "127.0.0.1", "203.0.113.7"},
      {"198.51.100.2:4000", "203.0.113.7", "127.0.0.1", "198.51.100.2:4000"},  // not the proxy
      // What the caller put before the proxy's own entry is not believed.
      {"127.0.0.1:4000", "10.9.9.9, 203.0.113.7", "127.0.0.1", "203.0.113.7"},
      {"127.0.0.1:4000", "", "127.0.0.1", "127.0.0.1:4000"},
      {"127.0.0.1:4000", "evil\r\nname", "127.0.0.1", "127.0.0.1:4000"},
      {"[::1]:4000", "2001:db8::5", "::1", "2001:db8::5"},
      {"[::ffff:127.0.0.1]:4000", "", "", "127.0.0.1:4000"},
      {"[::ffff:127.0.0.1]:4000", "203.0.113.7", "127.0.0.1", "203.0.113.7"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nodehost::WebPeer(c.socket, c.forwarded, c.proxy), c.peer)
        << c.socket << " " << c.forwarded << " " << c.proxy;
}

struct Cell {
  char32_t ch;
  int fg, bg;
};

// The driver's cells.txt: a row a line, "CODEPOINT:FG:BG" in hexadecimal.
std::vector<std::vector<Cell>> ReadCells(const std::string& text) {
  std::vector<std::vector<Cell>> rows;
  for (const std::string& line : Rows(text)) {
    std::vector<Cell> row;
    std::istringstream cells(line);
    for (std::string cell; cells >> cell;) {
      size_t a = cell.find(':'), b = cell.rfind(':');
      row.push_back({char32_t(std::stoul(cell.substr(0, a), nullptr, 16)),
                     std::stoi(cell.substr(a + 1, b - a - 1), nullptr, 16),
                     std::stoi(cell.substr(b + 1), nullptr, 16)});
    }
    rows.push_back(row);
  }
  return rows;
}

class NodeHostWeb : public NodeHostCalls {
 protected:
  void SetUp() override {
    NodeHostCalls::SetUp();
    if (IsSkipped()) return;
    // scripts/deps.sh installs the browser, node and the page's packages.
    ASSERT_TRUE(CanBrowse()) << "no chromium, no node, or no npm ci in web/";
  }
};

TEST_F(NodeHostWeb, ThePageShowsTheDoorsScreenCellForCellAndAKeyEndsTheCall) {
  StartHost("1", {"--web-port", "0", "--screen-dumps", dir_ + "/dumps"});
  ASSERT_GT(Port("web"), 0) << HostOutput();
  std::string out = dir_ + "/dee";
  ProcessResult run = Browse(out, {"--name", "Dee Web", "--then", "key"});
  ASSERT_EQ(run.exit_code, 0) << run.output << Log();
  EXPECT_NE(run.output.find("asked: true"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ended: The call has ended."), std::string::npos) << run.output;
  EXPECT_NE(ReadFile(out + "/ended.txt").find("[ The call has ended. ]"), std::string::npos);
  std::string line = CallLine("Dee Web");
  EXPECT_NE(line.find("transport=web peer=127.0.0.1:"), std::string::npos) << Log();
  EXPECT_NE(line.find(" exit=0 "), std::string::npos) << line;
  EXPECT_NE(Log().find("terminal \"xterm.js\", utf8"), std::string::npos) << Log();

  // The door's local screen as it left it, against the page's terminal
  // before the key: the caller's 25 rows are the door's window below the
  // local status lines.
  std::string dump;
  ASSERT_TRUE(test_util::WaitFor(
      [&] { return (dump = ReadFile(dir_ + "/dumps/node1.bin")).size() == 4000; }, 10));
  std::vector<std::vector<Cell>> page = ReadCells(ReadFile(out + "/cells.txt"));
  ASSERT_EQ(page.size(), 25u);
  int top = -1;
  for (int r = 1; r <= 25 && top < 0; ++r)
    if (DumpRow(dump, r).rfind("- --- ---- ----------- - cyclone", 0) == 0) top = r - 1;
  ASSERT_GE(top, 0) << dump;
  int differ = 0, coloured = 0;
  for (int r = 0; r + top < 25; ++r) {
    ASSERT_EQ(page[r].size(), 80u) << "row " << r;
    for (int x = 0; x < 80; ++x) {
      uint8_t ch = uint8_t(dump[size_t(((r + top) * 80 + x) * 2)]);
      unsigned char attr = DumpAttr(dump, x + 1, r + top + 1);
      Cell c = page[r][x];
      // The page's colours are ANSI's numbers: red and blue swap places.
      for (int* v : {&c.fg, &c.bg})
        if (*v >= 0) *v = (*v & 0x0A) | (*v & 1) << 2 | (*v & 4) >> 2;
      bool blank = ch == ' ' || ch == 0;
      bool same = c.ch == pc::Cp437ToUnicode(ch) && (blank || c.fg == (attr & 0x0F)) &&
                  c.bg == ((attr >> 4) & 0x07);
      if (!same && differ++ < 5)
        ADD_FAILURE() << "row " << r << " column " << x << ": page U+" << std::hex << uint32_t(c.ch)
                      << " " << c.fg << "/" << c.bg << ", door " << uint32_t(pc::Cp437ToUnicode(ch))
                      << " " << (attr & 0x0F) << "/" << ((attr >> 4) & 0x07);
      coloured += !blank && (attr & 0x0F) != 7;
    }
  }
  EXPECT_EQ(differ, 0);
  // ... and draws each colour number in the PC's own colour (brown, not yellow).
  EXPECT_EQ(ReadFile(out + "/palette.txt"),
            "#000000 #555555 #aa0000 #ff5555 #00aa00 #55ff55 #aa5500 #ffff55 #0000aa #5555ff "
            "#aa00aa #ff55ff #00aaaa #55ffff #aaaaaa #ffffff");
  EXPECT_GT(coloured, 100);  // the front screen is in colour, and the page shows it so
  // The box corners came as CP437 and show as their Unicode characters.
  int corners = 0;
  for (const auto& row : page)
    for (const Cell& c : row) corners += c.ch == U'\u2556';
  EXPECT_GE(corners, 3);
}

TEST_F(NodeHostWeb, KeysGoAsAnAnsiBbsTerminalSendsThem) {
  StartHost("1", {"--web-port", "0"});
  std::string out = dir_ + "/ida";
  const std::pair<const char*, const char*> keys[] = {
      {"ArrowUp", "1b5b41"},
      {"ArrowDown", "1b5b42"},
      {"ArrowRight", "1b5b43"},
      {"ArrowLeft", "1b5b44"},
      {"Home", "1b5b48"},
      {"End", "1b5b4b"},
      {"Insert", "1b5b40"},
      {"Delete", "7f"},
      {"PageUp", "1b5b56"},
      {"PageDown", "1b5b55"},
      {"F1", "1b4f50"},
      {"F4", "1b4f53"},
      {"F5", "1b4f74"},
      {"F6", "1b5b31377e"},
      {"F12", "1b5b32347e"},
      {"Backspace", "08"},
      {"a", "61"},
  };
  std::string list;
  for (const auto& [key, sent] : keys) list += (list.empty() ? "" : ",") + std::string(key);
  // The keys are pressed at the name prompt, then taken back.
  ProcessResult run = Browse(out, {"--name", "Ida Keys", "--keys", list, "--then", "key"});
  ASSERT_EQ(run.exit_code, 0) << run.output << Log();
  std::vector<std::string> sent = Rows(ReadFile(out + "/sent.txt"));
  ASSERT_EQ(sent.size(), std::size(keys));
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], keys[i].second) << keys[i].first;
  // The name prompt took none of them for good.
  EXPECT_NE(CallLine("Ida Keys").find(" exit=0 "), std::string::npos) << Log();
}

TEST_F(NodeHostWeb, ClosingThePageHangsUp) {
  StartHost("1", {"--web-port", "0"});
  ProcessResult run = Browse(dir_ + "/eve", {"--name", "Eve Web", "--then", "close"});
  ASSERT_EQ(run.exit_code, 0) << run.output << Log();
  std::string line = CallLine("Eve Web");
  EXPECT_NE(line.find(" exit=99 "), std::string::npos) << Log();
  // The door wrote the drop file back, and the log reads the same minutes.
  int left = DropMinutesLeft(1);
  EXPECT_GT(left, 0);
  EXPECT_NE(line.find(" minutes_left=" + std::to_string(left)), std::string::npos) << line;
  EXPECT_EQ(DropName(1), "Eve Web");
}

TEST_F(NodeHostWeb, TwoBrowserCallersAtOnce) {
  StartHost("1-2", {"--web-port", "0"});
  // The first page stays on its call (a window of the callers' tmux) ...
  std::string first = dir_ + "/fay";
  std::filesystem::create_directories(first);
  Client("fay", "node " + std::string(DOOR_SOURCE_DIR) +
                    "/web/test/drive_call.mjs http://127.0.0.1:" + std::to_string(Port("web")) +
                    "/ " + first + " --name 'Fay Web' --then wait");
  ASSERT_TRUE(
      test_util::WaitFor([&] { return std::filesystem::exists(first + "/screen.txt"); }, 30))
      << ClientScreen("fay") << Log();
  // ... while the second calls on the other node and ends with a key.
  ProcessResult run = Browse(dir_ + "/gus", {"--name", "Gus Web", "--then", "key"});
  ASSERT_EQ(run.exit_code, 0) << run.output << Log();
  EXPECT_NE(ReadFile(dir_ + "/gus/screen.txt").find("- node 2"), std::string::npos)
      << ReadFile(dir_ + "/gus/screen.txt");
  EXPECT_NE(ReadFile(first + "/screen.txt").find("- node 1"), std::string::npos);
  EXPECT_NE(CallLine("Gus Web").find("call node=2 "), std::string::npos) << Log();
  EXPECT_EQ(Log().find("caller=\"Fay Web\""), std::string::npos) << Log();  // still on
  (*callers_)("kill-session -t fay");  // the browser goes with its window
  EXPECT_NE(CallLine("Fay Web").find(" exit=99 "), std::string::npos) << Log();
}

// HAProxy in front of the page under /bbs/, as a sysop puts it behind a web
// server of their own: the page, its scripts and the WebSocket pass
// through, and the caller's address comes from the proxy's header.
TEST_F(NodeHostWeb, BehindAReverseProxyUnderAPathOfItsOwn) {
  if (system("command -v haproxy >/dev/null") != 0) GTEST_SKIP() << "haproxy is not installed";
  StartHost("1", {"--web-port", "0", "--web-proxy", "127.0.0.1"});
  int proxy_port = 0;
  int listener = LoopbackListener(proxy_port);
  ASSERT_GE(listener, 0);
  std::string config = dir_ + "/haproxy.cfg";
  {
    std::ofstream cfg(config);
    cfg << "defaults\n  mode http\n  timeout connect 5s\n  timeout client 60s\n"
           "  timeout server 60s\n  timeout tunnel 1h\n"
           "frontend bbs\n  bind fd@3\n  option forwardfor\n"
           // Only /bbs/ is the board's: the rest of the site is not.
           "  http-request deny unless { path_beg /bbs/ }\n"
           "  http-request replace-path /bbs(/.*) \\1\n  default_backend board\n"
           "backend board\n  server host 127.0.0.1:"
        << Port("web") << "\n";
  }
  pid_t proxy = fork();
  if (proxy == 0) {
    dup2(listener, 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    execlp("haproxy", "haproxy", "-f", config.c_str(), "-db", nullptr);
    _exit(127);
  }
  close(listener);
  ProcessResult run = Browse(dir_ + "/hal", {"--name", "Hal Proxied", "--then", "key"},
                             "http://127.0.0.1:" + std::to_string(proxy_port) + "/bbs/");
  kill(proxy, SIGTERM);
  WaitExit(proxy, 10);
  ASSERT_EQ(run.exit_code, 0) << run.output << Log();
  EXPECT_NE(run.output.find("front screen: true"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ended: The call has ended."), std::string::npos) << run.output;
  // The address without a port is the one the proxy's header named.
  std::string line = CallLine("Hal Proxied");
  EXPECT_NE(line.find("transport=web peer=127.0.0.1 "), std::string::npos) << Log();
  EXPECT_NE(line.find(" exit=0 "), std::string::npos) << line;
}

// A client's frame: binary, masked as a client must.
std::string Frame(const std::string& payload) {
  std::string f = {char(0x82), char(0x80 | payload.size())};
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
  return f;
}

// A WebSocket opened by hand, as a reverse proxy opens it for a caller.
int OpenCall(int port, const std::string& forwarded_for) {
  int fd = ConnectLoopback(port);
  std::string request =
      "GET /call HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: cyclone\r\nX-Forwarded-For: " +
      forwarded_for + "\r\n\r\n";
  if (fd >= 0 && write(fd, request.data(), request.size()) != ssize_t(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the host sends on a WebSocket opened by hand: the HTTP answer, then
// the payloads of its frames joined (a frame may end anywhere in a text).
class CallReader {
 public:
  explicit CallReader(int fd) : fd_(fd) {}
  // The answer and the payloads so far, once they hold `wanted` or after
  // `seconds`.
  std::string Until(const std::string& wanted, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Seen().find(wanted) == std::string::npos) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      raw_.append(buf, size_t(n));
      Parse();
    }
    return Seen();
  }

 private:
  std::string Seen() const { return answer_ + payload_; }
  void Parse() {
    if (!answered_) {
      size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      answer_ = raw_.substr(0, end + 4);
      raw_.erase(0, end + 4);
      answered_ = true;
    }
    // Frames from a server are not masked.
    for (;;) {
      if (raw_.size() < 2) return;
      size_t length = uint8_t(raw_[1]) & 0x7F, at = 2;
      if (length == 126) {
        if (raw_.size() < 4) return;
        length = size_t(uint8_t(raw_[2])) << 8 | uint8_t(raw_[3]);
        at = 4;
      } else if (length == 127) {
        if (raw_.size() < 10) return;
        length = 0;
        for (int i = 2; i < 10; ++i) length = length << 8 | uint8_t(raw_[size_t(i)]);
        at = 10;
      }
      if (raw_.size() < at + length) return;
      payload_ += raw_.substr(at, length);
      raw_.erase(0, at + length);
    }
  }
  int fd_;
  bool answered_ = false;
  std::string raw_, answer_, payload_;
};

TEST_F(NodeHostWeb, TheCallersAddressComesFromTheNamedProxyOnly) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "proxy named" : "no proxy named");
    std::vector<std::string> args = {"--web-port", "0", "--handshake-wait", "2"};
    if (named) args.insert(args.end(), {"--web-proxy", "127.0.0.1"});
    StartHost("1", args);
    int fd = OpenCall(Port("web"), "10.1.1.1, 203.0.113.7");
    ASSERT_GE(fd, 0);
    CallReader call(fd);
    std::string seen = call.Until("What is your name? ");
    EXPECT_NE(seen.find("101 Switching Protocols"), std::string::npos) << seen;
    EXPECT_NE(seen.find("What is your name? "), std::string::npos) << seen;
    std::string caller = named ? "Proxied" : "Direct";
    std::string name = Frame(caller + "\r\n");
    ASSERT_EQ(write(fd, name.data(), name.size()), ssize_t(name.size()));
    EXPECT_NE(call.Until(kFrontPrompt).find(kFrontPrompt), std::string::npos);
    close(fd);
    std::string line = CallLine(caller);
    EXPECT_NE(line.find(named ? "peer=203.0.113.7 " : "peer=127.0.0.1:"), std::string::npos)
        << Log();
    EXPECT_NE(line.find(" exit=99 "), std::string::npos) << line;
    // A connection that never upgrades is let go too.
    int idle = ConnectLoopback(Port("web"));
    ASSERT_GE(idle, 0);
    ReadUntil(idle, std::string(1, '\0') + "never", 10);
    char c;
    EXPECT_EQ(recv(idle, &c, 1, MSG_DONTWAIT), 0);
    close(idle);
    kill(host_, SIGTERM);
    EXPECT_EQ(WaitExit(host_, 20), 0);
    host_ = -1;
    std::filesystem::remove(dir_ + "/host.out");
  }
}

}  // namespace
}  // namespace door_test
