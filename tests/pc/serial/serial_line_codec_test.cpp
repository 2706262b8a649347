/*
 * Feeds bytes through a serial line's translations and compares what comes out at the other end:
 * telnet, UTF-8 against CP437, pacing and hang-up. The telnet tests put a libtelnet client on a
 * socket pair and must keep pumping the machine and polling the client, since neither side moves
 * alone. The other tests talk to an in-memory peer, where Pump pushes out what the line has
 * queued. Input is taken straight from the line.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>  // before libtelnet.h, which needs size_t

#include <libtelnet.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "pc/console/cp437.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::PumpUntil;
using testing::SerialMachine;

// These lines have no chip (uart=none), so what arrives stays in the line
// for the test to take.

std::string Drain(SerialLine& line) {
  // Takes only what has already arrived and never pumps, so callers wait first. The error flags
  // are dropped, so a break would look like a plain NUL here.
  std::string got;
  while (line.InputReady()) got += char(line.TakeInput().data);
  return got;
}

void SendAll(SerialLine& line, std::string_view text) {
  for (char c : text) line.Send(uint8_t(c));
}

// A caller's telnet client, made of libtelnet, on the far end of a socket.
class TelnetCaller {
 public:
  // The descriptor is borrowed and stays open after destruction. libtelnet gets `this` for its
  // callbacks, so the object must keep its address.
  explicit TelnetCaller(int fd) : fd_(fd) {
    // libtelnet keeps a pointer to this table, hence static; the -1 entry ends it. For ECHO the
    // caller will not echo itself but lets the line do so.
    static const telnet_telopt_t kOptions[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                               {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                               {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                               {-1, 0, 0}};
    telnet_ = telnet_init(kOptions, &TelnetCaller::OnEvent, 0, this);
  }
  ~TelnetCaller() { telnet_free(telnet_); }
  // telnet_send doubles 0xFF bytes but leaves CR, LF and NUL as given, so tests choose the exact
  // Enter sequence.
  void Send(std::string_view data) { telnet_send(telnet_, data.data(), data.size()); }
  void Break() { telnet_iac(telnet_, TELNET_BREAK); }
  void SendRaw(std::string_view bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Reads what has arrived, if anything.
  void Poll() {
    char buf[4096];
    // MSG_DONTWAIT keeps an empty socket from blocking the loop that also has to pump the line.
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) telnet_recv(telnet_, buf, size_t(n));
  }
  std::string data;
  std::set<std::pair<int, int>> offers;  // (event type, option)
  int breaks = 0;

 private:
  // Runs inside the telnet_ calls. Outgoing data and negotiation answers both come through
  // TELNET_EV_SEND, so without that write nothing would leave the caller.
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    auto* c = static_cast<TelnetCaller*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA:
        c->data.append(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        (void)!write(c->fd_, ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_DO:
        c->offers.insert({ev->type, ev->neg.telopt});
        break;
      case TELNET_EV_IAC:
        if (ev->iac.cmd == TELNET_BREAK) ++c->breaks;
        break;
      default:
        break;
    }
  }
  int fd_;
  telnet_t* telnet_;
};

class TelnetLineTest : public ::testing::Test {
 protected:
  TelnetLineTest() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    near_ = sv[0];
    far_ = sv[1];
    // The setting contains the descriptor's number, so the socket pair has to exist before the
    // machine is built.
    machine_.emplace(
        std::vector<std::string>{"DOORPC_COM1=fd:" + std::to_string(near_) + ",telnet,uart=none"});
    caller_.emplace(far_);
  }
  // The machine goes before the descriptors are closed, so its line never works on a closed or
  // reused number.
  ~TelnetLineTest() override {
    caller_.reset();
    machine_.reset();
    close(near_);
    close(far_);
  }
  bool Exchange(const std::function<bool()>& done) {
    return PumpUntil([&] {
      caller_->Poll();
      return done();
    });
  }
  int near_, far_;
  std::optional<SerialMachine> machine_;
  std::optional<TelnetCaller> caller_;
};

TEST_F(TelnetLineTest, NegotiatesBinaryEchoAndNoGoAhead) {
  // A set, because the order in which the offers arrive does not matter.
  std::set<std::pair<int, int>> wanted = {{TELNET_EV_WILL, TELNET_TELOPT_ECHO},
                                          {TELNET_EV_WILL, TELNET_TELOPT_SGA},
                                          {TELNET_EV_WILL, TELNET_TELOPT_BINARY},
                                          {TELNET_EV_DO, TELNET_TELOPT_BINARY},
                                          {TELNET_EV_DO, TELNET_TELOPT_SGA}};
  ASSERT_TRUE(Exchange([&] { return caller_->offers == wanted; }));
  // The caller's answers are protocol, not input.
  for (int i = 0; i < 5; ++i) Pump(1'000'000);
  EXPECT_EQ(Drain(*ComLine(1)), "");
}

TEST_F(TelnetLineTest, AllByteValuesReachTheCallerAsData) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // With the loop's last byte this makes three 0xFF in a row, six on the wire once escaped; a slip
  // in the doubling changes the count.
  all += "\xFF\xFF";
  SendAll(*ComLine(1), all);
  ASSERT_TRUE(Exchange([&] { return caller_->data.size() >= all.size(); }));
  EXPECT_EQ(caller_->data, all);
}

TEST_F(TelnetLineTest, CallersBytesAndEnterKeys) {
  struct Case {
    std::string sent, arrives;
  };
  // The cases share one line, so state left by one would show in the next. CR LF and CR NUL each
  // shrink to CR, while a lone LF stays. The explicit length 4 keeps the NUL in the string.
  for (const Case& c :
       {Case{"x\xFFy", "x\xFFy"}, Case{"ok\r\n", "ok\r"}, Case{std::string("ok\r\0", 4), "ok\r"},
        Case{"\r\r\n", "\r\r"}, Case{"\ra", "\ra"}, Case{"\n", "\n"}}) {
    caller_->Send(c.sent);
    std::string got;
    ASSERT_TRUE(Exchange([&] {
      got += Drain(*ComLine(1));
      return got.size() >= c.arrives.size();
    }));
    // The expected length is reached before a stray LF or NUL would show, so a few more rounds
    // give it time to appear.
    for (int i = 0; i < 3; ++i) Pump(1'000'000);
    got += Drain(*ComLine(1));
    EXPECT_EQ(got, c.arrives);
  }
}

TEST_F(TelnetLineTest, CrLfSplitAcrossPacketsIsOneCr) {
  caller_->Send("a\r");
  // Waiting for two characters proves that the CR is delivered at once and that the LF comes in a
  // later read. The decoder must then remember the CR to drop the LF: a, CR and b make 3.
  ASSERT_TRUE(PumpUntil([&] { return ComLine(1)->InputCount() == 2; }));
  caller_->Send("\nb");
  ASSERT_TRUE(PumpUntil([&] { return ComLine(1)->InputCount() == 3; }));
  EXPECT_EQ(Drain(*ComLine(1)), "a\rb");
}

TEST_F(TelnetLineTest, BreakBothWays) {
  caller_->Send("a");
  caller_->Break();
  caller_->Send("b");
  SerialLine& line = *ComLine(1);
  ASSERT_TRUE(PumpUntil([&] { return line.InputCount() == 3; }));
  EXPECT_EQ(line.TakeInput().data, 'a');
  // A break holds its place in the stream as one entry with data 0, told from a real NUL only by
  // its error flags.
  RxChar brk = line.TakeInput();
  EXPECT_EQ(brk.data, 0);
  EXPECT_EQ(brk.errors, RxChar::kBreak | RxChar::kFramingError);
  EXPECT_EQ(line.TakeInput().data, 'b');
  line.SetBreak(true);
  line.SetBreak(false);
  EXPECT_TRUE(Exchange([&] { return caller_->breaks == 1; }));
}

TEST(Utf8Line, Cp437GoesOutAsUtf8) {
  SerialMachine m({"DOORPC_COM1=pair,utf8,uart=none"});
  struct Case {
    std::string cp437, utf8;
  };
  // Control bytes, including escape sequences and CR LF, pass unchanged; only the characters from
  // 0x80 up grow into several bytes.
  for (const Case& c : {Case{"\xB0\xB1\xB2\xDB", "░▒▓█"}, Case{"\xC9\xCD\xBB", "╔═╗"},
                        Case{"\x1B[1;33mHi\r\n", "\x1B[1;33mHi\r\n"},
                        Case{"\x82\xE1\xFA\xF9", "éß·∙"}, Case{"\xFF", "\u00A0"}}) {
    SendAll(*ComLine(1), c.cp437);
    Pump(0);
    EXPECT_EQ(ComPeer(1)->Take(), c.utf8);
  }
}

TEST(Utf8Line, Utf8ComesInAsCp437) {
  SerialMachine m({"DOORPC_COM1=pair,utf8,uart=none"});
  struct Case {
    std::string utf8, cp437;
  };
  // Order matters: the lone \xC3 yields nothing and is held until the next case completes it. A
  // character without a CP437 match gives one '?' however many bytes it has, and so does a broken
  // sequence; the x after \xE2\x96 survives.
  for (const Case& c : {Case{"plain\r", "plain\r"}, Case{"é£½", "\x82\x9C\xAB"}, Case{"€😀", "??"},
                        Case{"\xC3", ""}, Case{"\xA9x", "\x82x"},  // é split between packets
                        Case{"\xA9", "?"}, Case{"\xE2\x96x", "?x"}, Case{"\xC1\x81", "?"}}) {
    ComPeer(1)->Send(c.utf8);
    EXPECT_EQ(Drain(*ComLine(1)), c.cp437) << c.utf8;
  }
}

TEST(Utf8Line, EveryCp437CharacterRoundTrips) {
  SerialMachine m({"DOORPC_COM1=pair,utf8,uart=none"});
  std::string high;
  // If two of these 128 bytes shared a UTF-8 form, one of them would come back changed.
  for (int i = 0x80; i < 0x100; ++i) high += char(i);
  SendAll(*ComLine(1), high);
  Pump(0);
  ComPeer(1)->Send(ComPeer(1)->Take());
  EXPECT_EQ(Drain(*ComLine(1)), high);
}

TEST(PacedLine, ReleasesCharactersAtTheAskedRate) {
  SerialMachine m({"DOORPC_COM1=pair,cps=10"});
  SendAll(*ComLine(1), std::string(50, '.'));
  Pump(0);
  EXPECT_LE(ComPeer(1)->Available(), 2u);
  for (int i = 0; i < 3; ++i) SerialMachine::Pass(1'000'000'000);
  // 3 s at 10 a second; the host's own time adds a trifle.
  EXPECT_GE(ComPeer(1)->Available(), 30u);
  EXPECT_LE(ComPeer(1)->Available(), 33u);
  // Six seconds would allow 60 characters, more than the 50 sent, so the queue must be empty by
  // now.
  SerialMachine::Pass(3'000'000'000);
  EXPECT_EQ(ComPeer(1)->Take(), std::string(50, '.'));
}

TEST(PairLine, DtrDropHangsUpAndTheCallerCanComeBack) {
  SerialMachine m({"DOORPC_COM1=pair,uart=none"});
  SerialLine& line = *ComLine(1);
  PairPeer& peer = *ComPeer(1);
  // DTR has to be up first, since the hang-up comes from its fall. RTS stays up throughout.
  line.SetModemControl(true, true);
  EXPECT_TRUE(peer.Dtr());
  line.SetModemControl(false, true);
  EXPECT_FALSE(peer.Dtr());
  EXPECT_EQ(peer.HangUps(), 1);
  EXPECT_FALSE(peer.Carrier());
  peer.Send("lost");  // nobody listens on a dead line
  EXPECT_FALSE(line.InputReady());
  // Carrier alone revives the line, with DTR still down. "lost" was discarded rather than queued,
  // so only "back" is read.
  peer.SetCarrier(true);
  peer.Send("back");
  EXPECT_EQ(Drain(line), "back");
}

}  // namespace
}  // namespace pc
