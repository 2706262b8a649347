// The PROXY protocol header a balancer puts before a caller's bytes, read
// from the named balancer only; and the agent check that tells the balancer
// about the host's free nodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/nodehost_process.h"
#include "tools/nodehost/agent.h"
#include "tools/nodehost/proxy_protocol.h"

namespace door_test {
namespace {

using nodehost::ProxyHeaderReader;
using State = ProxyHeaderReader::State;

// Builds a version 2 header: a 12-byte signature, one byte for version and command, one for
// family, two for the body's length, then the body. The 16 bytes before the body have a fixed
// layout, so tests can put a wrong value in any one field and keep the rest well formed.
std::string V2(uint8_t version_command, uint8_t family, const std::vector<uint8_t>& body) {
  // The count of 12 is needed because the signature holds a zero byte; without it the string would
  // end after the first four bytes.
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += char(version_command);
  h += char(family);
  // The length goes high byte first: a body of 2000 bytes is written as 0x07, 0xD0.
  h += char(body.size() >> 8);
  h += char(body.size() & 0xFF);
  h.append(body.begin(), body.end());
  return h;
}

// Source address, destination address, source port 0x0FA0 (4000) and destination port 0x0017 (23),
// twelve bytes in all. A tail stands for the extra fields that may follow the addresses; V2 counts
// it in the length, so a reader has to consume it too.
std::vector<uint8_t> V4Body(std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> b = {203, 0, 113, 7, 198, 51, 100, 1, 0x0F, 0xA0, 0x00, 0x17};
  for (uint8_t t : tail) b.push_back(t);
  return b;
}

// Two 16-byte addresses and two ports make 36 bytes. The destination is ::2 and its port stays 0,
// since the tests look only at the source.
std::vector<uint8_t> V6Body() {
  std::vector<uint8_t> b(36, 0);
  b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[15] = 1;  // 2001:db8::1
  b[31] = 2;
  b[32] = 0x0F, b[33] = 0xA0;
  return b;
}

// Reads `stream` as a socket would be read: never more than Want().
struct Outcome {
  State state;
  std::string peer;
  // Bytes handed to the reader, which shows whether it asked for anything past the header.
  size_t consumed;
};
// Feeds the reader until it decides or the stream runs out, so a final kMore means that the input
// ended first. Progress depends on Want() being above zero while the state is kMore.
Outcome ReadHeader(const std::string& stream) {
  ProxyHeaderReader r;
  size_t at = 0;
  while (r.Current() == State::kMore && at < stream.size()) {
    // Want() may ask for more than is left, so the piece is cut to the end of the stream.
    size_t n = std::min(r.Want(), stream.size() - at);
    r.Feed(reinterpret_cast<const uint8_t*>(stream.data() + at), n);
    at += n;
  }
  return {r.Current(), r.Peer(), at};
}

TEST(ProxyHeader, ReadsBothVersionsAndNotAByteMore) {
  // The caller's first bytes follow at once.
  const std::string after = "\xff\xfb\x18hello" + std::string(120, 'x');
  // The peer is the source address with its port, IPv6 in brackets. It is empty when the header
  // names no caller or is refused.
  struct Case {
    std::string header;
    State state;
    std::string peer;
  } cases[] = {
      {"PROXY TCP4 203.0.113.7 198.51.100.1 4000 23\r\n", State::kDone, "203.0.113.7:4000"},
      {"PROXY TCP6 2001:db8::1 2001:db8::2 4000 23\r\n", State::kDone, "[2001:db8::1]:4000"},
      {"PROXY TCP6 ::ffff:203.0.113.7 ::1 4000 23\r\n", State::kDone, "203.0.113.7:4000"},
      {"PROXY UNKNOWN\r\n", State::kDone, ""},
      {"PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", State::kDone, ""},
      {V2(0x21, 0x11, V4Body()), State::kDone, "203.0.113.7:4000"},
      {V2(0x21, 0x11, V4Body({0x01, 0x00, 0x02, 'h', '2'})), State::kDone, "203.0.113.7:4000"},
      {V2(0x21, 0x21, V6Body()), State::kDone, "[2001:db8::1]:4000"},
      {V2(0x20, 0x00, {}), State::kDone, ""},            // LOCAL: a check of the balancer's own
      {V2(0x21, 0x00, {}), State::kDone, ""},            // UNSPEC
      {V2(0x21, 0x11, {203, 0, 113}), State::kBad, ""},  // too short for its addresses
      {V2(0x11, 0x11, V4Body()), State::kBad, ""},       // version 1 in a version 2 header
      {V2(0x22, 0x11, V4Body()), State::kBad, ""},       // no such command
      {"PROXY TCP4 203.0.113.7 198.51.100.1 4000 65536\r\n", State::kBad, ""},
      {"PROXY TCP4 203.0.113.300 198.51.100.1 4000 23\r\n", State::kBad, ""},
      {"PROXY TCP4 2001:db8::1 198.51.100.1 4000 23\r\n", State::kBad, ""},
      {"PROXY TCP4 203.0.113.7 198.51.100.1 4000\r\n", State::kBad, ""},
      {"PROXY SCTP 203.0.113.7 198.51.100.1 4000 23\r\n", State::kBad, ""},
      {"PROXY TCP4 203.0.113.7 198.51.100.1 4000 23\n", State::kBad, ""},
      {"GET / HTTP/1.0\r\n", State::kBad, ""},
      {"Ann Caller\r\n", State::kBad, ""},
  };
  for (const Case& c : cases) {
    Outcome o = ReadHeader(c.header + after);
    EXPECT_EQ(o.state, c.state) << c.header;
    EXPECT_EQ(o.peer, c.peer) << c.header;
    // How far a refused header was read is left open; only an accepted one must end exactly at its
    // last byte.
    if (c.state == State::kDone) {
      EXPECT_EQ(o.consumed, c.header.size()) << c.header;
    }
  }
}

TEST(ProxyHeader, ALineOrAHeaderWithoutEndIsBoundedAndAHalfOneWaits) {
  Outcome endless = ReadHeader("PROXY TCP4 " + std::string(200, '1'));
  EXPECT_EQ(endless.state, State::kBad);
  EXPECT_LE(endless.consumed, ProxyHeaderReader::kV1Max);
  // The declared length alone must be enough to refuse this one: 16 bytes are consumed and none of
  // the 2000 in the body.
  std::vector<uint8_t> huge(2000, 0);
  Outcome big = ReadHeader(V2(0x21, 0x11, huge));
  EXPECT_EQ(big.state, State::kBad);
  EXPECT_EQ(big.consumed, 16u);
  EXPECT_EQ(ReadHeader("PROXY TCP4 203.0.113.7 19").state, State::kMore);
  // Twenty bytes are the 16 fixed ones and four of the twelve address bytes, so the reader must
  // still be waiting.
  EXPECT_EQ(ReadHeader(V2(0x21, 0x11, V4Body()).substr(0, 20)).state, State::kMore);
}

TEST(ProxyHeader, AddressesAreComparedInOneForm) {
  struct Case {
    std::string text, canonical;
  } cases[] = {{"127.0.0.9", "127.0.0.9"},
               {"::ffff:127.0.0.9", "127.0.0.9"},
               {"2001:DB8:0::1", "2001:db8::1"},
               {"::1", "::1"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(nodehost::CanonicalAddress(c.text, out)) << c.text;
    EXPECT_EQ(out, c.canonical);
  }
  std::string out;
  // Host names, octets above 255, empty text and an address with a port are all refused rather
  // than trimmed or looked up.
  for (const char* bad : {"localhost", "127.0.0.300", "", "127.0.0.1:80"})
    EXPECT_FALSE(nodehost::CanonicalAddress(bad, out)) << bad;
}

// The percentage is free nodes out of capacity, and maxconn is free plus in use. With 1 free and
// 100 in use of 250, the share of 0.4% is reported as 1% and maxconn is 101. No free node gives
// drain, even with a capacity of 0.
TEST(Agent, UpWithTheFreeShareAndRoomOrDrain) {
  struct Case {
    int free, in_use, capacity;
    std::string reply;
  } cases[] = {{2, 0, 2, "up ready 100% maxconn:2\n"},
               {1, 1, 2, "up ready 50% maxconn:2\n"},
               {1, 0, 2, "up ready 50% maxconn:1\n"},  // the other node is another host's
               {1, 100, 250, "up ready 1% maxconn:101\n"},
               {0, 2, 2, "drain\n"},
               {0, 0, 2, "drain\n"},
               {0, 0, 0, "drain\n"}};
  for (const Case& c : cases)
    EXPECT_EQ(nodehost::Agent::Reply(c.free, c.in_use, c.capacity), c.reply);
}

class ProxiedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    ASSERT_TRUE(host_.Start({"--port", "0", "--agent-port", "0", "--board", dir_ + "/board",
                             "--consoles", "none", "--nodes", "1-2", "--ttype-wait", "100",
                             "--proxy-from", "127.0.0.9", "--caller", "Proxied"},
                            dir_ + "/host.out"))
        << host_.Output();
    std::smatch m;
    // The match refers into this string, so it must be a named copy that outlives the reading of
    // m[1].
    std::string out = host_.Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("agent check on .* port ([0-9]+)"))) << out;
    agent_port_ = std::stoi(m[1]);
  }
  // The host ends first, because its log lies in the directory removed last.
  void TearDown() override {
    host_.End();
    for (int fd : fds_) close(fd);
    std::filesystem::remove_all(dir_);
  }
  // Each query is a new connection. A failed one gives an empty string, which lets WaitFor loops
  // simply try again.
  std::string Agent() {
    int fd = ConnectFrom(9, agent_port_);
    std::string said = fd < 0 ? "" : ReadUntil(fd, "\n", 10);
    if (fd >= 0) close(fd);
    return said;
  }
  // The descriptor is kept for TearDown, so a test that closes it early must also take it out of
  // fds_.
  int Caller(int from, const std::string& first_bytes) {
    int fd = ConnectFrom(from, host_.port);
    if (fd >= 0) fds_.push_back(fd);
    if (fd >= 0 && !first_bytes.empty()) {
      EXPECT_EQ(write(fd, first_bytes.data(), first_bytes.size()), ssize_t(first_bytes.size()));
    }
    return fd;
  }
  std::string Log() const { return ReadFile(dir_ + "/board/nodehost.log"); }
  std::string dir_;
  HostProcess host_;
  int agent_port_ = 0;
  std::vector<int> fds_;
};

constexpr const char* kPrompt = kFrontPrompt;

TEST_F(ProxiedHost, TheBalancerNamesTheCallerAndTheAgentCountsFreeNodes) {
  // Up once the consoles are (a slow machine's take a moment).
  std::string said;
  EXPECT_TRUE(
      test_util::WaitFor([&] { return (said = Agent()) == "up ready 100% maxconn:2\n"; }, 20))
      << said;
  // The balancer's health check comes and goes without a header: no call.
  close(Caller(9, ""));
  // The descriptor is already closed and its number may be reused by the next caller; left in the
  // list, it would be closed twice.
  fds_.pop_back();
  int ann = Caller(9, "PROXY TCP4 203.0.113.7 127.0.0.1 4000 23\r\n");
  ASSERT_NE(ReadUntil(ann, kPrompt).find(kPrompt), std::string::npos);
  EXPECT_EQ(Agent(), "up ready 50% maxconn:2\n");
  // Port bytes 0x13, 0x88 are 5000, the port expected in the log below.
  int bob = Caller(9, V2(0x21, 0x11, {198, 51, 100, 20, 127, 0, 0, 1, 0x13, 0x88, 0, 23}));
  ASSERT_NE(ReadUntil(bob, kPrompt).find(kPrompt), std::string::npos);
  EXPECT_EQ(Agent(), "drain\n");
  std::string log = Log();
  EXPECT_NE(log.find("calls by telnet from 203.0.113.7:4000"), std::string::npos) << log;
  EXPECT_NE(log.find("calls by telnet from 198.51.100.20:5000"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.9"), std::string::npos) << log;
  ASSERT_EQ(write(ann, "x", 1), 1);
  ASSERT_TRUE(test_util::WaitFor(
      [&] { return Log().find("peer=203.0.113.7:4000 start") != std::string::npos; }, 20))
      << Log();
  // Ann's node comes free some time after her call ends, hence the wait. Bob still holds the
  // other, so the share is 50%, not 100%.
  EXPECT_TRUE(test_util::WaitFor([&] { return Agent() == "up ready 50% maxconn:2\n"; }, 10));
}

TEST_F(ProxiedHost, AHeaderCountsFromTheBalancerOnlyAndABadOneEndsTheConnection) {
  // From another address the same line is the caller's own bytes.
  int mallory = Caller(8, "PROXY TCP4 203.0.113.7 127.0.0.1 4000 23\r\n");
  ASSERT_NE(ReadUntil(mallory, kPrompt).find(kPrompt), std::string::npos);
  std::string log = Log();
  EXPECT_NE(log.find("calls by telnet from 127.0.0.8:"), std::string::npos) << log;
  EXPECT_EQ(log.find("203.0.113.7"), std::string::npos) << log;
  // The balancer sending something else: the connection is closed, no node taken.
  int bad = Caller(9, "Hello there\r\n");
  // The terminator is a single zero byte, which a plain "\0" literal would turn into an empty
  // string. The empty result shows that no greeting was sent.
  EXPECT_EQ(ReadUntil(bad, std::string(1, '\0'), 10), "");
  EXPECT_NE(host_.Output().find("not a PROXY header; connection closed"), std::string::npos)
      << host_.Output();
  // The one node in use is that of the direct caller above.
  EXPECT_EQ(Agent(), "up ready 50% maxconn:2\n");
  // A header that takes too long is not waited for.
  int slow = Caller(9, "PROXY TCP4 203.0.113.7");
  // Without its line end the header stays incomplete, so the host's own time limit must run out
  // within these ten seconds.
  EXPECT_EQ(ReadUntil(slow, std::string(1, '\0'), 10), "");
  EXPECT_NE(host_.Output().find("no PROXY header in time"), std::string::npos) << host_.Output();
}

}  // namespace
}  // namespace door_test
