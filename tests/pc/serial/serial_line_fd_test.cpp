#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "pc/core/cpu.h"
#include "pc/serial/line_tty.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"
#include "pc/serial/uart.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::PumpUntil;
using testing::ReadFd;
using testing::SerialMachine;
using testing::UartPorts;

constexpr uint16_t kCom1 = 0x3F8;

std::string Drain(SerialLine& line) {
  std::string got;
  while (line.InputReady()) got += char(line.TakeInput().data);
  return got;
}

// A socket handed over by the board as fd:N; `far` is the caller's end.
class FdLineTest : public ::testing::Test {
 protected:
  FdLineTest() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    near_ = sv[0];
    far = sv[1];
    machine_.emplace(std::vector<std::string>{"DOORPC_COM1=fd:" + std::to_string(near_)});
    line = ComLine(1);
  }
  ~FdLineTest() override {
    machine_.reset();
    close(near_);  // EBADF when the machine hung up and closed it already
    if (far >= 0) close(far);
  }
  int near_ = -1, far = -1;
  std::optional<SerialMachine> machine_;
  SerialLine* line = nullptr;
  UartPorts u{kCom1};
};

TEST_F(FdLineTest, BytesBothWaysInBatches) {
  ASSERT_NE(line, nullptr);
  u.Out(4, 0x01);  // RTS down: the chip leaves the caller's bytes in the line
  std::string text;
  for (int i = 0; i < 3000; ++i) text += char(i * 7);
  for (char c : text) line->Send(uint8_t(c));
  EXPECT_EQ(line->Stats().host_writes, 0u) << "nothing is written per character";
  Pump(0);
  EXPECT_EQ(ReadFd(far, text.size()), text);
  EXPECT_LE(line->Stats().host_writes, 2u);
  ASSERT_EQ(write(far, "ATZ\r", 4), 4);
  ASSERT_TRUE(PumpUntil([&] { return line->InputCount() == 4; }));
  EXPECT_EQ(Drain(*line), "ATZ\r");
}

TEST_F(FdLineTest, ThroughTheUartAtLineSpeed) {
  // Ten bits a character (8N1) at the divisor's speed. The wire's time runs
  // on from the hand-driven clock with the host's own.
  auto char_ns = [](int64_t bps) { return 10 * 1'000'000'000LL / bps; };
  u.SetDivisor(48, 0x03);  // 2400 bps
  u.Out(2, 0x07);
  u.Out(4, 0x03);
  // As much as the receiver's FIFO holds: none is lost however late it is read.
  std::string text = "hello, 16 bytes!";
  int64_t start = SerialNowNs();
  ASSERT_EQ(write(far, text.data(), text.size()), ssize_t(text.size()));
  std::string got;
  size_t early = 0;  // characters in the receiver before their time on the wire
  ASSERT_TRUE(PumpUntil([&] {
    while (u.In(5) & 0x01) {
      got += char(u.In(0));
      if (SerialNowNs() - start < int64_t(got.size()) * char_ns(2400)) ++early;
    }
    return got.size() >= text.size();
  }));
  EXPECT_EQ(got, text);
  EXPECT_EQ(early, 0u);

  // Out at 115200: no faster than the chip sends, and to the host in batches.
  u.SetDivisor(1, 0x03);
  text.assign(200, 'z');
  start = SerialNowNs();
  for (size_t sent = 0; sent < text.size();) {
    ASSERT_TRUE(PumpUntil([&] { return (u.In(5) & 0x20) != 0; }));
    for (int i = 0; i < 16 && sent < text.size(); ++i) u.Out(0, uint8_t(text[sent++]));
  }
  EXPECT_EQ(ReadFd(far, text.size()), text);
  EXPECT_GE(SerialNowNs() - start, int64_t(text.size()) * char_ns(115200));
  EXPECT_LT(line->Stats().host_writes, 200u / 4);
}

TEST_F(FdLineTest, FarEndClosingDropsCarrier) {
  EXPECT_EQ(u.In(6) & 0xB0, 0xB0);  // DCD, DSR, CTS: connected
  close(far);
  far = -1;
  ASSERT_TRUE(PumpUntil([&] { return !line->Connected(); }));
  EXPECT_EQ(u.In(6), 0x0B);  // all three fell
  for (int i = 0; i < 100; ++i) line->Send('x');
  Pump(0);
  EXPECT_EQ(line->Stats().dropped, 100u);
}

TEST_F(FdLineTest, WritingToAClosedPeerIsACarrierDropNotACrash) {
  close(far);
  far = -1;
  // The line has not noticed yet: the write itself meets the closed peer
  // (EPIPE, which would raise SIGPIPE).
  for (int i = 0; i < 100; ++i) line->Send('x');
  Pump(0);
  EXPECT_TRUE(PumpUntil([&] { return !line->Connected(); }));
  EXPECT_EQ(u.In(6) & 0x80, 0);
}

TEST_F(FdLineTest, DroppingDtrHangsUp) {
  u.Out(4, 0x03);
  line->Send('!');
  u.Out(4, 0x02);
  EXPECT_EQ(ReadFd(far, 2), "!") << "what was sent before the hang-up still arrives";
  char c;
  EXPECT_EQ(read(far, &c, 1), 0) << "the caller sees the connection close";
  EXPECT_EQ(u.In(6) & 0x80, 0);
  EXPECT_EQ(fcntl(near_, F_GETFD), -1);
}

TEST_F(FdLineTest, SlowReaderIsHeldByCtsNotLost) {
  int small = 4096;
  setsockopt(near_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += char('a' + i % 23);
  for (char c : text) line->Send(uint8_t(c));
  Pump(0);
  EXPECT_FALSE(line->Inputs().cts);
  EXPECT_EQ(u.In(6) & 0x10, 0);
  EXPECT_EQ(ReadFd(far, text.size()), text);
  ASSERT_TRUE(PumpUntil([&] { return line->Inputs().cts; }));
  EXPECT_EQ(line->Stats().dropped, 0u);
}

// CTS falls once the backlog is past kCtsHigh and rises only when it is
// under kCtsLow again: a writer that obeys it against a reader taking a
// little at a time is stopped and started once for every (high - low) bytes
// the reader takes, not at every read.
TEST_F(FdLineTest, ASlowReaderTogglesCtsOncePerStretchOfBacklog) {
  int small = 4096;
  setsockopt(near_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  fcntl(far, F_SETFL, fcntl(far, F_GETFL) | O_NONBLOCK);
  const size_t kTotal = 256 * 1024;
  size_t sent = 0, got = 0;
  int rises = 0, falls = 0;
  bool cts = line->Inputs().cts;
  ASSERT_TRUE(cts);
  int64_t give_up = HostNowNs() + 20'000'000'000;
  while (got < kTotal && HostNowNs() < give_up) {
    for (int i = 0; cts && i < 1024 && sent < kTotal; ++i, ++sent)
      line->Send(uint8_t('a' + sent % 26));
    Pump(0);
    char buf[512];
    ssize_t n = read(far, buf, sizeof buf);
    if (n > 0) got += size_t(n);
    bool now = line->Inputs().cts;
    rises += now && !cts;
    falls += !now && cts;
    cts = now;
  }
  EXPECT_EQ(got, kTotal);
  EXPECT_GE(falls, 2);  // the reader was slow enough to hold the writer
  EXPECT_LE(rises, int(kTotal / (SerialLine::kCtsHigh - SerialLine::kCtsLow)) + 1)
      << falls << " falls";
}

TEST_F(FdLineTest, ReaderThatNeverReadsCannotGrowTheDoorWithoutBound) {
  int small = 4096;
  setsockopt(near_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const size_t total = SerialLine::kBacklogLimit + 100'000;
  for (size_t i = 0; i < total; ++i) line->Send('q');
  Pump(0);
  EXPECT_TRUE(line->Connected());
  EXPECT_GT(line->Stats().dropped, 0u);
  EXPECT_LE(line->OutputBacklog(), SerialLine::kBacklogLimit);
}

TEST(FdLine, BoardsTerminalIsRawWhileTheDoorRuns) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    SerialMachine m({"DOORPC_COM1=fd:" + std::to_string(slave) + ",uart=none"});
    SerialLine& line = *ComLine(1);
    ASSERT_EQ(write(master, "a\r\x03", 3), 3);  // no CR translation, no interrupt key
    ASSERT_TRUE(PumpUntil([&] { return line.InputCount() == 3; }));
    EXPECT_EQ(Drain(line), "a\r\x03");
    line.Send('\n');
    EXPECT_EQ(ReadFd(master, 1), "\n");
  }
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON) << "the board gets its settings back";
  EXPECT_GE(fcntl(slave, F_GETFD), 0) << "and its descriptor";
  close(master);
  close(slave);
}

TEST(TcpLine, ConnectsToAListener) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  listen(listener, 1);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string wire =
      "DOORPC_COM2=tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + ",uart=none";
  SerialMachine m({wire});
  int caller = accept(listener, nullptr, nullptr);
  ASSERT_GE(caller, 0);
  SerialLine& line = *ComLine(2);
  for (char c : std::string("CONNECT")) line.Send(uint8_t(c));
  EXPECT_EQ(ReadFd(caller, 7), "CONNECT");
  ASSERT_EQ(write(caller, "y", 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return line.InputReady(); }));
  EXPECT_EQ(line.TakeInput().data, 'y');
  close(caller);
  EXPECT_TRUE(PumpUntil([&] { return !line.Connected(); }));
  close(listener);
}

TEST(TcpLine, RefusedConnectionLeavesTheChipWithoutCarrier) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);  // bound once, now nobody listens there
  SerialMachine m({"DOORPC_COM1=tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
  EXPECT_EQ(ComLine(1), nullptr);
  ASSERT_NE(ComUart(1), nullptr);
  EXPECT_EQ(UartPorts{kCom1}.In(6) & 0xB0, 0);
}

TEST(PtyLine, CarrierFollowsWhoeverHasTheOtherEndOpen) {
  SerialMachine m({"DOORPC_COM1=pty,uart=none"});
  SerialLine& line = *ComLine(1);
  std::string name = line.HostName();
  ASSERT_FALSE(name.empty());
  Pump(0);
  EXPECT_FALSE(line.Connected());
  for (int round = 0; round < 2; ++round) {
    int caller = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(PumpUntil([&] { return line.Connected(); })) << "round " << round;
    ASSERT_EQ(write(caller, "\xFFhi\r", 4), 4);
    ASSERT_TRUE(PumpUntil([&] { return line.InputCount() == 4; }));
    EXPECT_EQ(Drain(line), "\xFFhi\r") << "the pty is 8-bit clean";
    line.Send('\n');
    line.Send(0xB0);
    EXPECT_EQ(ReadFd(caller, 2), "\n\xB0");
    close(caller);
    ASSERT_TRUE(PumpUntil([&] { return !line.Connected(); }));
  }
}

TEST(PtyLine, DroppingDtrHangsTheOtherEndUp) {
  SerialMachine m({"DOORPC_COM1=pty"});
  int caller = open(ComLine(1)->HostName().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_TRUE(PumpUntil([&] { return ComLine(1)->Connected(); }));
  UartPorts u{kCom1};
  u.Out(4, 0x01);
  u.Out(4, 0x00);
  char c;
  EXPECT_LE(read(caller, &c, 1), 0);  // end of file or EIO: hung up
  close(caller);
}

TEST(TtyLine, LineControlBecomesTermiosFlags) {
  struct Case {
    uint8_t lcr;
    tcflag_t cflag;
  };
  for (Case c : {Case{0x00, CS5}, Case{0x03, CS8}, Case{0x1A, CS7 | PARENB},
                 Case{0x0F, CS8 | CSTOPB | PARENB | PARODD},
                 Case{0x2B, CS8 | PARENB | PARODD | CMSPAR}, Case{0x3B, CS8 | PARENB | CMSPAR}}) {
    termios t{};
    t.c_cflag = CSTOPB | PARODD;  // whatever was there goes
    TtyLine::ApplyLcr(t, c.lcr);
    EXPECT_EQ(t.c_cflag, c.cflag) << "LCR " << int(c.lcr);
  }
}

TEST(TtyLine, ChipSettingsBecomeTheDevicesSettings) {
  int master, slave;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  SerialMachine m({std::string("DOORPC_COM1=tty:") + name});
  UartPorts u{kCom1};
  // A pty keeps 8 bits without parity whatever it is told; speed and stop
  // bits show that the settings arrived.
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    speed_t speed;
    bool two_stop;
  };
  for (Case c : {Case{12, 0x03, B9600, false}, Case{1, 0x07, B115200, true},
                 Case{48, 0x03, B2400, false}, Case{1047, 0x07, B110, true}}) {
    u.SetDivisor(c.divisor, c.lcr);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << "divisor " << c.divisor;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << "divisor " << c.divisor;
  }
  SerialLine& line = *ComLine(1);
  EXPECT_TRUE(line.Connected());
  u.Out(4, 0x01);  // RTS down: the chip leaves the bytes in the line
  ASSERT_EQ(write(master, "ok", 2), 2);
  ASSERT_TRUE(PumpUntil([&] { return line.InputCount() == 2; }));
  EXPECT_EQ(Drain(line), "ok");
  line.Send('Z');
  EXPECT_EQ(ReadFd(master, 1), "Z");
  // A device's DTR is a modem line: dropping it does not close the device.
  u.Out(4, 0x03);
  u.Out(4, 0x00);
  Pump(0);
  EXPECT_TRUE(line.Connected());
  close(master);
  close(slave);
}

// Standard input and output as the line, in a child whose descriptors 0 and
// 1 are the caller's socket (as an inetd-style board runs a door).
TEST(StdioLine, ServesTheCallerOnStandardDescriptors) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    close(sv[0]);
    close(sv[1]);
    int code = 0;
    {
      SerialMachine m({"DOORPC_COM1=stdio,uart=none"});
      SerialLine& line = *ComLine(1);
      if (!SerialUsesStdio()) code = 10;
      if (!PumpUntil([&] { return line.InputCount() >= 3; })) code = 11;
      while (line.InputReady()) line.Send(uint8_t(toupper(line.TakeInput().data)));
      for (char c : std::string("bye")) line.Send(uint8_t(c));
      line.SetModemControl(true, true);
      line.SetModemControl(false, true);  // hang up: descriptors 0 and 1 go to /dev/null
      if (fcntl(1, F_GETFD) < 0) code = 12;
    }
    _exit(code);
  }
  close(sv[1]);
  ASSERT_EQ(write(sv[0], "abc", 3), 3);
  EXPECT_EQ(ReadFd(sv[0], 100), "ABCbye");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(sv[0]);
}

}  // namespace
}  // namespace pc
