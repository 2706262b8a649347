/*
 * Sets up the machine's eight COM ports from their settings strings and takes them down again.
 * Each string is split into a wire and its options, the wire is opened as a host line, and a UART
 * at the port's address is joined to that line. One table holds the ports for the accessors, the
 * lending of lines and the shutdown. Installation shuts down the previous set and puts in the
 * interrupt controllers before it builds a chip; shutdown removes them last.
 */
#include "pc/serial/serial.h"

#include <signal.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pc/core/memory.h"
#include "pc/core/settings.h"
#include "pc/serial/line_fd.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/pic.h"
#include "pc/serial/serial_line.h"
#include "pc/serial/uart.h"

namespace pc {
namespace {

// The port owns its line and chip. The chip is handed a bare pointer to the line, and peer points
// inside a PairLine, so neither may outlive line.
struct ComPort {
  std::unique_ptr<SerialLine> line;
  std::unique_ptr<Uart> uart;
  PairPeer* peer = nullptr;
  bool stdio = false;
};

struct PortPlace {
  uint16_t base;
  int irq;
};

// COM1 and COM3 share IRQ 4, the other six IRQ 3.
constexpr PortPlace kPlaces[8] = {{0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
                                  {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3}};

// The table is never deleted, so no destructor closes the lines at program exit; ShutdownSerial
// has to do it.
std::array<ComPort, 8>& Ports() {
  static auto* ports = new std::array<ComPort, 8>();
  return *ports;
}

struct WireSetting {
  std::string wire;
  LineOptions options;
  std::optional<UartModel> model;
  // -1 means not given, for base and irq alike; the port's entry in kPlaces then applies.
  int base = -1;
  int irq = -1;
};

// The whole text must be a number from 0 to max; otherwise out keeps its value. An overflowing
// number comes back from strtol as the largest long and fails the same range check.
bool ParseNumber(std::string_view text, int radix, long max, int& out) {
  if (text.empty()) return false;
  std::string s(text);
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, radix);
  if (*end != 0 || v < 0 || v > max) return false;
  out = int(v);
  return true;
}

// Splits `wire[,option...]`; false with a message for what is not understood.
bool ParseWire(std::string_view text, WireSetting& wire_setting, std::string& error) {
  // Without a comma substr takes the whole text and the loop is skipped. For "pty,telnet,cps=960"
  // the wire is "pty", and each round then cuts off one option.
  size_t comma = text.find(',');
  wire_setting.wire = std::string(text.substr(0, comma));
  while (comma != std::string_view::npos) {
    text = text.substr(comma + 1);
    comma = text.find(',');
    std::string_view opt = text.substr(0, comma);
    if (opt == "telnet") {
      wire_setting.options.telnet = true;
    } else if (opt == "utf8") {
      wire_setting.options.utf8 = true;
    } else if (opt == "cps=max") {
      wire_setting.options.unpaced = true;
      // Both cps forms set both fields, so the last one given wins.
      wire_setting.options.cps = 0;
    } else if (opt.starts_with("cps=")) {
      wire_setting.options.unpaced = false;
      if (!ParseNumber(opt.substr(4), 10, 1'000'000, wire_setting.options.cps) ||
          wire_setting.options.cps == 0) {
        error = "bad cps value";
        return false;
      }
    } else if (opt.starts_with("uart=")) {
      wire_setting.model = ParseUartModel(opt.substr(5));
      if (!wire_setting.model) {
        error = "unknown UART model";
        return false;
      }
    } else if (opt.starts_with("base=")) {
      // The limit leaves room for eight registers: FFF8h + 7 = FFFFh.
      if (!ParseNumber(opt.substr(5), 16, 0xFFF8, wire_setting.base)) {
        error = "bad base address";
        return false;
      }
    } else if (opt.starts_with("irq=")) {
      if (!ParseNumber(opt.substr(4), 10, 15, wire_setting.irq)) {
        error = "bad IRQ";
        return false;
      }
    } else if (!opt.empty()) {
      error = "unknown option " + std::string(opt);
      return false;
    }
  }
  return true;
}

// Parses the settings afresh, because later ports have not been set up yet. Only an explicit base=
// counts: with COM5 as "pty,base=3F8", an unwired COM1 without its own base gets no chip.
bool PlacedElsewhere(const MachineSettings& settings, int port, uint16_t base) {
  for (int j = 0; j < 8; ++j) {
    if (j == port) continue;
    WireSetting other;
    std::string error;
    if (ParseWire(settings.com[j], other, error) && other.base == base) return true;
  }
  return false;
}

void Refuse(int com, const std::string& wire, const std::string& why) {
  RefuseSetting("DOORPC_COM" + std::to_string(com), wire, why);
}

}  // namespace

void InstallSerial(const MachineSettings& settings) {
  ShutdownSerial();
  InstallPics();
  signal(SIGPIPE, SIG_IGN);  // a caller who went away is a carrier drop, not a crash

  UartModel default_model = UartModel::k16550A;
  if (!settings.uart.empty()) {
    if (auto m = ParseUartModel(settings.uart)) {
      default_model = *m;
    } else {
      RefuseSetting("DOORPC_UART", settings.uart, "unknown UART model");
    }
  }

  for (int i = 0; i < 8; ++i) {
    int com = i + 1;
    ComPort& port = Ports()[size_t(i)];
    WireSetting wire_setting;
    std::string error;
    if (!ParseWire(settings.com[i], wire_setting, error)) {
      Refuse(com, settings.com[i], error);
      // Drops whatever was parsed before the error, so the port counts as unwired at its standard
      // place.
      wire_setting = WireSetting{"none", {}, {}, -1, -1};
    }
    bool wired = wire_setting.wire != "none" && !wire_setting.wire.empty();
    if (wire_setting.wire == "pair") {
      auto pair = std::make_unique<PairLine>(wire_setting.options);
      // Moving the unique_ptr leaves the PairLine where it is, so this address stays good.
      port.peer = &pair->Peer();
      port.line = std::move(pair);
    } else if (wired) {
      port.line = OpenFdLine(wire_setting.wire, wire_setting.options, com, error);
      if (!port.line) Refuse(com, settings.com[i], error);
      port.stdio = wire_setting.wire == "stdio";
    }

    UartModel model = wire_setting.model.value_or(default_model);
    // COM1 to COM4 get a chip even when unwired; COM5 to COM8 need a wire or a base.
    bool has_chip = model != UartModel::kNone && (i < 4 || wired || wire_setting.base >= 0);
    // A port placed at another's standard address takes that place: the
    // other port's chip is not fitted.
    if (has_chip && !wired && wire_setting.base < 0 &&
        PlacedElsewhere(settings, i, kPlaces[i].base))
      has_chip = false;
    uint16_t base = uint16_t(wire_setting.base >= 0 ? wire_setting.base : kPlaces[i].base);
    int irq = wire_setting.irq >= 0 ? wire_setting.irq : kPlaces[i].irq;
    if (has_chip) {
      port.uart = std::make_unique<Uart>(base, irq, model, com);
      port.uart->Attach(port.line.get());
      // The board hands the door a chip it has set up: 8 data bits, no
      // parity, one stop bit, at 115200 bps (divisor 1), DTR and RTS raised
      // for the caller it answered.
      port.uart->Out(uint16_t(base + 3), 0x80);
      // Setting bit 7 of LCR turns the first two registers into the divisor latch, here 0001h.
      // Writing 03h to LCR afterwards turns them back.
      port.uart->Out(uint16_t(base + 0), 0x01);
      port.uart->Out(uint16_t(base + 1), 0x00);
      port.uart->Out(uint16_t(base + 3), 0x03);
      if (wired) port.uart->Out(uint16_t(base + 4), 0x03);
    }
    // After the chip: what the chip sent in a pump round leaves in it.
    if (port.line) AddPumpClient(port.line.get());
    // The BIOS data area has words for four ports only; 0 marks a port as absent.
    if (i < 4) SetBdaWord(uint16_t(bda::kComBase + 2 * i), has_chip ? base : 0);
  }
}

void ShutdownSerial() {
  for (ComPort& port : Ports()) {
    // Nothing sent is thrown away with the chip: it reaches the caller first.
    if (port.uart) port.uart->FlushToLine();
    if (port.line) port.line->DeliverBacklog(SerialLine::kEndDeliveryNs);
    // The chip goes before the line it points to, and the line leaves the pump before it is
    // destroyed.
    port.uart.reset();
    if (port.line) RemovePumpClient(port.line.get());
    port.line.reset();
    port.peer = nullptr;
    port.stdio = false;
  }
  ShutdownPics();
}

Uart* ComUart(int com) {
  return com >= 1 && com <= 8 ? Ports()[size_t(com - 1)].uart.get() : nullptr;
}

SerialLine* ComLine(int com) {
  return com >= 1 && com <= 8 ? Ports()[size_t(com - 1)].line.get() : nullptr;
}

PairPeer* ComPeer(int com) {
  return com >= 1 && com <= 8 ? Ports()[size_t(com - 1)].peer : nullptr;
}

// The port still owns the line, so the pointer is a loan that ends at ShutdownSerial at the
// latest.
SerialLine* TakeComLine(int com) {
  if (com < 1 || com > 8) return nullptr;
  ComPort& port = Ports()[size_t(com - 1)];
  if (port.uart) port.uart->Rewire(nullptr);
  return port.line.get();
}

void ReturnComLine(int com) {
  if (com < 1 || com > 8) return;
  ComPort& port = Ports()[size_t(com - 1)];
  if (port.uart) port.uart->Rewire(port.line.get());
}

void SerialStoodStill(int64_t since) {
  for (ComPort& port : Ports()) {
    if (port.line) port.line->ReadPending();
    if (port.uart) port.uart->StoodStill(since);
  }
}

bool SerialUsesStdio() {
  for (ComPort& port : Ports())
    if (port.stdio) return true;
  return false;
}

}  // namespace pc
