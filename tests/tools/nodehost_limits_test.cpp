// The node host under many callers at once: a burst larger than its nodes,
// and the limit of calls from one address.
#include <poll.h>

#include <string>
#include <vector>

#include "tests/tools/nodehost_fixture.h"

namespace door_test {
namespace {

const char kGreeting[] = "What is your name? ";
const char kBusy[] = "\r\nSorry, every node is busy. Please call again later.\r\n";
const char kTooMany[] =
    "\r\nSorry, too many calls from your address at once. Please call again later.\r\n";

std::string CallerAddress(int i) {
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
}

// Three hundred callers at once on two nodes, each from an address of its
// own: every one hears within seconds whether a node is theirs (a short
// listen queue drops handshakes, and those callers sit on a silent line
// until the kernel tries again, many seconds later).
TEST_F(NodeHost, EveryCallerOfABurstHearsPromptly) {
  StartHost();
  constexpr int kCallers = 300;
  std::vector<int> callers;
  for (int i = 0; i < kCallers; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    sockaddr_in me{}, host{};
    me.sin_family = host.sin_family = AF_INET;
    inet_pton(AF_INET, CallerAddress(i).c_str(), &me.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    host.sin_port = htons(uint16_t(port_));
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host);
    callers.push_back(fd);
  }
  std::vector<std::string> heard(kCallers);
  auto answered = [&](const std::string& h) {
    return h.find(kGreeting) != std::string::npos || h == kBusy;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<int> who;
    for (int i = 0; i < kCallers; ++i)
      if (!answered(heard[i])) {
        waiting.push_back({callers[i], POLLIN, 0});
        who.push_back(i);
      }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (waiting.empty() || left <= 0) break;
    if (poll(waiting.data(), waiting.size(), int(left)) <= 0) continue;
    for (size_t k = 0; k < waiting.size(); ++k) {
      if (!waiting[k].revents) continue;
      char buf[512];
      ssize_t n = read(waiting[k].fd, buf, sizeof buf);
      if (n > 0) heard[who[k]].append(buf, size_t(n));
    }
  }
  int greeted = 0, busy = 0, silent = 0;
  for (const std::string& h : heard) {
    greeted += h.find(kGreeting) != std::string::npos;
    busy += h == kBusy;
    silent += !answered(h);
  }
  EXPECT_EQ(silent, 0);
  EXPECT_EQ(greeted, 2);
  EXPECT_EQ(busy, kCallers - 2);
}

struct LimitCase {
  const char* name;
  std::vector<std::string> options;
  int limit;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class PerAddress : public NodeHost, public ::testing::WithParamInterface<LimitCase> {};

// Calls from one address beyond the limit are told so while nodes are free;
// another address is not held up, and a call that ends makes room again.
TEST_P(PerAddress, CallsBeyondTheLimitAreTurnedAway) {
  std::vector<std::string> options = {"--nodes", "1-5"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  StartHost(options);
  const int limit = GetParam().limit;
  // The first caller is in the door, the others at the name prompt: both count.
  std::vector<int> held;
  std::string seen;
  held.push_back(RawCaller("Ann", seen, "127.0.0.5"));
  ASSERT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
  for (int i = 1; i < limit; ++i) {
    int fd = Connect(port_, "127.0.0.5");
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    ASSERT_NE(ReadUntil(fd, kGreeting).find(kGreeting), std::string::npos);
    held.push_back(fd);
  }
  int over = Connect(port_, "127.0.0.5");
  ASSERT_GE(over, 0);
  fds_.push_back(over);
  EXPECT_EQ(ReadToEnd(over), kTooMany);
  EXPECT_TRUE(LogShows("turned a telnet caller from 127.0.0.5:")) << Log();
  EXPECT_NE(Log().find("away: too many calls from that address"), std::string::npos) << Log();

  int other = Connect(port_, "127.0.0.6");
  ASSERT_GE(other, 0);
  fds_.push_back(other);
  EXPECT_NE(ReadUntil(other, kGreeting).find(kGreeting), std::string::npos);

  // The call in the door ends: the address has room for one more.
  ASSERT_EQ(write(held[0], "x", 1), 1);
  ReadToEnd(held[0]);
  EXPECT_TRUE(WaitFor(
      [&] {
        int again = Connect(port_, "127.0.0.5");
        if (again < 0) return false;
        std::string heard = ReadUntil(again, kGreeting, 5);
        close(again);
        return heard.find(kGreeting) != std::string::npos;
      },
      10));
}

INSTANTIATE_TEST_SUITE_P(Limits, PerAddress,
                         ::testing::Values(LimitCase{"ByDefaultThree", {}, 3},
                                           LimitCase{"One", {"--max-per-address", "1"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace door_test
