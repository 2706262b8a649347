// The UART's short ways for a driver's accesses (taken with the CPU's flag
// clear when nothing is to be caught up) must read and write exactly as the
// full way does. The same seeded random program runs twice: once through
// In() and Out(), once with every access the full way; a driver-like
// interrupt service answers the chip's IRQ in both. Every read, the IRQ
// line after every access, and what reaches the far end must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/uart.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;

constexpr uint16_t kBase = 0x3F8;
// 50 bps, 8N1: a character is 200 ms of serial time, and the program moves
// the clock in quarters of it. The serial timebase also moves with the
// host's clock, by far less than a quarter while a program runs, so no
// event falls on the other side of an access from one run to the other.
constexpr int64_t kQuarter = 50'000'000;

// The CPU's flag cleared for a stretch and put back, as cli and popf do; the
// end is no safe point here (a pump round there would come at a moment of
// the host's choosing), only pending interrupts are served.
class FlagClear {
 public:
  FlagClear() : was_(cpu_state::interrupt_flag) { cpu_state::interrupt_flag = false; }
  ~FlagClear() {
    cpu_state::interrupt_flag = was_;
    if (was_) ServeIrqs();
  }
  FlagClear(const FlagClear&) = delete;
  FlagClear& operator=(const FlagClear&) = delete;

 private:
  bool was_;
};

struct Config {
  const char* name;
  const char* uart;
  const char* wire;  // DOORPC_COM1
};
void PrintTo(const Config& c, std::ostream* os) {
  *os << c.name;
}

class Program {
 public:
  Program(uint32_t seed, bool full_way, const Config& c)
      : machine_({std::string("DOORPC_COM1=") + c.wire, std::string("DOORPC_UART=") + c.uart}),
        rng_(seed),
        full_(full_way),
        chip_(*ComUart(1)),
        peer_(*ComPeer(1)),
        fifo_(std::string(c.uart) == "16550A") {}

  std::vector<std::string> Run(int steps) {
    SetVector(0x0C, RegisterRomHandler([this](Registers&) { Service(); }));
    PortOut(0x21, PortIn(0x21) & ~0x10);  // IRQ 4 unmasked
    {
      FlagClear off;
      Out(3, 0x80);
      Out(0, 0x00);
      Out(1, 0x09);  // divisor 900h: 50 bps
      Out(3, 0x03);
      Out(4, 0x0B);  // DTR, RTS, OUT2
    }
    for (int i = 0; i < steps; ++i) Step();
    Pass(40);  // everything out
    Note("far end got '" + peer_.Take() + "', overruns " + std::to_string(chip_.Overruns()));
    return trace_;
  }

 private:
  unsigned Pick(unsigned n) { return unsigned(rng_() % n); }

  void Note(const std::string& what) {
    trace_.push_back(what + (chip_.IrqLevel() ? " | irq" : ""));
  }
  uint8_t In(int reg) {
    uint16_t port = uint16_t(kBase + reg);
    uint8_t v = full_ ? chip_.InFullWay(port) : chip_.In(port);
    char text[64];
    std::snprintf(text, sizeof text, "%s in %d = %02X", where_, reg, v);
    Note(text);
    return v;
  }
  void Out(int reg, uint8_t v) {
    uint16_t port = uint16_t(kBase + reg);
    if (full_)
      chip_.OutFullWay(port, v);
    else
      chip_.Out(port, v);
    char text[64];
    std::snprintf(text, sizeof text, "%s out %d, %02X", where_, reg, v);
    Note(text);
  }

  // A driver's service: causes until none is left, the received character
  // read, the next one of the ring written (sometimes a second behind it,
  // as a service that fills a FIFO does), the line and modem status read;
  // sometimes the IER kick a driver gives before its EOI.
  void Service() {
    const char* outer = where_;
    where_ = "isr";
    for (int i = 0; i < 8; ++i) {
      uint8_t iir = In(2);
      if (iir & 0x01) break;
      switch (iir & 0x0E) {
        case 0x06:
          In(5);
          break;
        case 0x04:
        case 0x0C:
          In(0);
          break;
        case 0x02:
          for (int n = Pick(2) + 1; n > 0 && ring_ > 0; --n) {
            if (Pick(2)) In(5);
            Out(0, uint8_t('a' + ring_ % 26));
            --ring_;
          }
          break;
        default:
          In(6);
          break;
      }
    }
    if (Pick(2)) {
      uint8_t ier = In(1);
      Out(1, 0);
      Out(1, ier);
    }
    PortOut(0x20, 0x20);
    where_ = outer;
  }

  void Pass(int quarters) {
    MachineClock().Advance(quarters * kQuarter);
    Pump(0);
    Note("pass " + std::to_string(quarters) + ", far end got '" + peer_.Take() + "'");
  }

  // A foreground access, with the flag clear (most of a driver's) or set.
  void Access() {
    static constexpr int kRegs[] = {0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr uint8_t kIer[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x0B, 0x0F};
    static constexpr uint8_t kMcr[] = {0x0B, 0x0B, 0x09, 0x03, 0x0A, 0x1B};
    static constexpr uint8_t kFcr[] = {0x01, 0x07, 0x47, 0xC7, 0x00, 0x87};
    std::optional<FlagClear> off;
    if (Pick(4) != 0) off.emplace();
    switch (Pick(9)) {
      case 0:
      case 1:
      case 2:
        In(kRegs[Pick(8)]);
        break;
      case 3:
        Out(0, uint8_t('A' + Pick(26)));
        break;
      case 4:
        Out(1, kIer[Pick(7)]);
        break;
      case 5:
        Out(4, kMcr[Pick(6)]);
        break;
      case 6:
        if (fifo_)
          Out(2, kFcr[Pick(6)]);
        else
          Out(7, uint8_t(Pick(256)));
        break;
      case 7: {
        // The divisor set again, as it was; IER read through the latch.
        Out(3, 0x83);
        Out(0, 0x00);
        if (Pick(2)) In(1);
        Out(1, 0x09);
        if (Pick(2)) In(0);
        Out(3, 0x03);
        break;
      }
      default: {
        // The kit's WriteChar: into the ring, and the transmitter kicked.
        ring_ += int(Pick(4)) + 1;
        uint8_t ier = In(1);
        Out(1, uint8_t(ier & ~0x02));
        Out(1, uint8_t(ier | 0x02));
        break;
      }
    }
  }

  void Step() {
    switch (Pick(12)) {
      case 0:
        Pass(int(Pick(9)));
        break;
      case 1:
        // Time moves with no round and no access: the next access finds
        // the chip behind (less than a character, so at most one
        // character moves each way meanwhile).
        MachineClock().Advance(int64_t(Pick(3) + 1) * kQuarter);
        Note("clock moved");
        Access();
        break;
      case 2: {
        std::string text(Pick(3) + 1, char('0' + Pick(10)));
        peer_.Send(text);
        Note("far end sent " + text);
        break;
      }
      case 3:
        if (Pick(4) == 0) {
          cts_ = !cts_;
          peer_.SetCts(cts_);
          Note(cts_ ? "cts up" : "cts down");
        } else {
          Access();
        }
        break;
      default:
        Access();
        break;
    }
  }

  SerialMachine machine_;
  std::mt19937 rng_;
  bool full_;
  Uart& chip_;
  PairPeer& peer_;
  bool fifo_;
  bool cts_ = true;
  int ring_ = 0;  // characters the service has yet to send
  const char* where_ = "fg";
  std::vector<std::string> trace_;
};

class UartShortWays : public ::testing::TestWithParam<Config> {};

TEST_P(UartShortWays, ReadAndWriteAsTheFullWayDoes) {
  constexpr int kPrograms = 60, kSteps = 400;
  for (uint32_t seed = 1; seed <= kPrograms; ++seed) {
    std::vector<std::string> short_ways = Program(seed, false, GetParam()).Run(kSteps);
    std::vector<std::string> full_way = Program(seed, true, GetParam()).Run(kSteps);
    size_t i = 0;
    while (i < short_ways.size() && i < full_way.size() && short_ways[i] == full_way[i]) ++i;
    if (i == short_ways.size() && i == full_way.size()) continue;
    std::string context;
    for (size_t k = i > 12 ? i - 12 : 0; k < i; ++k) context += "  " + short_ways[k] + "\n";
    ADD_FAILURE() << "seed " << seed << ", step " << i << " after:\n"
                  << context << "short ways: " << (i < short_ways.size() ? short_ways[i] : "end")
                  << "\nfull way:   " << (i < full_way.size() ? full_way[i] : "end");
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, UartShortWays,
                         ::testing::Values(Config{"Paced16450", "16450", "pair"},
                                           Config{"Paced16550A", "16550A", "pair"},
                                           Config{"Unpaced8250", "8250", "pair,cps=max"},
                                           Config{"Unpaced16550A", "16550A", "pair,cps=max"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
