#include "pc/serial/fossil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/core/settings.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"

namespace pc {
namespace {

constexpr uint8_t kXon = 0x11, kXoff = 0x13;
// Flow-control bits of function 0Fh.
constexpr uint8_t kFlowObeyXoff = 0x01, kFlowCtsRts = 0x02, kFlowSendXoff = 0x08;
constexpr uint8_t kFlowMask = kFlowObeyXoff | kFlowCtsRts | kFlowSendXoff;
// Input levels at which the peer is held and let go again.
constexpr size_t kHoldPeerAt = kFossilRxSize * 3 / 4;
constexpr size_t kReleasePeerAt = kFossilRxSize / 4;

constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint8_t kRevision = 5;
constexpr uint16_t kIdentOfs = 0xE000;  // in the ROM segment
constexpr char kIdent[] = "DOORPC resident FOSSIL";
constexpr uint16_t kInfoSize = 19;
// 38400 8N1 until a program sets the line: the board's rate has no code.
constexpr uint8_t kBoardLineByte = 0x23;

constexpr uint32_t kBaudOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

struct FossilPort {
  int com = 0;
  bool active = false;
  SerialLine* line = nullptr;  // while active
  std::deque<uint8_t> rx;
  std::deque<uint8_t> held;  // output stopped by flow control
  uint8_t flow = 0;
  bool peer_xoff = false;  // the peer stopped our output
  bool our_xoff = false;   // we sent XOFF
  bool rts_low = false;    // we dropped RTS to hold the peer
  uint8_t line_byte = kBoardLineByte;
  bool line_set = false;  // function 00h has run

  bool Connected() const { return line && line->Connected(); }
  size_t TxUsed() const { return held.size() + (line ? line->OutputBacklog() : 0); }
  bool Room() const { return TxUsed() < kFossilTxSize; }

  bool MaySend() const {
    if ((flow & kFlowObeyXoff) && peer_xoff) return false;
    if ((flow & kFlowCtsRts) && !line->Inputs().cts) return false;
    return true;
  }

  // Takes what the line received, lets held output go, holds or releases
  // the peer by the input level.
  void Move() {
    if (!line) return;
    if (!line->Connected()) {
      held.clear();
      peer_xoff = false;
    }
    while (line->InputReady() && rx.size() < kFossilRxSize) {
      RxChar c = line->TakeInput();
      if (c.errors & RxChar::kBreak) continue;  // a break is no character
      if (flow & kFlowObeyXoff) {
        if (c.data == kXoff) {
          peer_xoff = true;
          continue;
        }
        if (c.data == kXon) {
          peer_xoff = false;
          continue;
        }
      }
      rx.push_back(c.data);
    }
    while (!held.empty() && MaySend()) {
      line->Send(held.front());
      held.pop_front();
    }
    if (rx.size() >= kHoldPeerAt) {
      if ((flow & kFlowCtsRts) && !rts_low) SetRts(false);
      if ((flow & kFlowSendXoff) && !our_xoff) {
        line->Send(kXoff);
        our_xoff = true;
      }
    } else if (rx.size() <= kReleasePeerAt) {
      if (rts_low) SetRts(true);
      if (our_xoff) {
        line->Send(kXon);
        our_xoff = false;
      }
    }
  }

  void SetRts(bool on) {
    rts_low = !on;
    line->SetModemControl(line->Dtr(), on);
  }

  uint16_t Status() const {
    uint8_t ah = 0, al = 0;
    if (!rx.empty()) ah |= 0x01;
    if (Room()) ah |= 0x20;
    if (TxUsed() == 0) ah |= 0x40;
    if (line) {
      ModemInputs m = line->Inputs();
      if (m.dcd) al |= 0x80;
      if (m.ri) al |= 0x40;
      if (m.dsr) al |= 0x20;
      if (m.cts) al |= 0x10;
    }
    return uint16_t(ah << 8 | al);
  }

  // One character towards the caller; only called with room.
  void Transmit(uint8_t c) {
    if (!Connected()) return;  // nobody listens on a dead line
    if (held.empty() && MaySend()) {
      line->Send(c);
    } else {
      held.push_back(c);
    }
  }

  // Once a program has set the line with function 00h, it goes at that
  // rate (ten bits a character), unless it has a speed of its own; until
  // then at the board's, which has no code and sets no pace.
  void PaceLine() {
    if (line && line_set) line->SetPace(int(kBaudOfCode[line_byte >> 5] / 10));
  }

  void SetLine(uint8_t byte) {
    line_byte = byte;
    line_set = true;
    PaceLine();
    uint32_t divisor = 115200 / kBaudOfCode[byte >> 5];
    uint8_t lcr = byte & 0x07;  // data bits and stop bits as in the LCR
    uint8_t parity = (byte >> 3) & 3;
    if (parity == 1) lcr |= 0x08;  // odd
    if (parity == 3) lcr |= 0x18;  // even
    if (line) line->SetFormat(divisor, lcr);
  }

  void Initialise() {
    if (!active) {
      active = true;
      line = TakeComLine(com);
      PaceLine();
    }
    if (line) line->SetModemControl(true, line->Rts());
  }

  void Deinitialise() {
    if (!active) return;
    if (rts_low) SetRts(true);
    // Output the program handed over is the caller's: it goes to the line
    // with the port, not into the bin.
    if (line) {
      for (uint8_t c : held) line->Send(c);
      line->SetPace(0);  // the chip keeps its own time again
    }
    active = false;
    line = nullptr;
    ReturnComLine(com);
    rx.clear();
    held.clear();
    flow = 0;
    peer_xoff = our_xoff = rts_low = false;
  }

  void SetFlow(uint8_t bits) {
    flow = bits & kFlowMask;
    if (!line) return;
    if (!(flow & kFlowCtsRts) && rts_low) SetRts(true);
    if (!(flow & kFlowSendXoff) && our_xoff) {
      line->Send(kXon);
      our_xoff = false;
    }
    if (!(flow & kFlowObeyXoff)) peer_xoff = false;
    Move();
  }

  void PurgeInput() {
    rx.clear();
    if (line)
      while (line->InputReady()) line->TakeInput();
    Move();
  }

  void Info(Registers& r) const {
    uint8_t info[kInfoSize] = {};
    auto put16 = [&info](int at, uint16_t v) {
      info[at] = uint8_t(v);
      info[at + 1] = uint8_t(v >> 8);
    };
    put16(0, kInfoSize);
    info[2] = kRevision;
    info[3] = 0;
    put16(4, kIdentOfs);
    put16(6, kRomSeg);
    put16(8, kFossilRxSize);
    put16(10, uint16_t(kFossilRxSize - rx.size()));
    put16(12, kFossilTxSize);
    put16(14, uint16_t(kFossilTxSize - std::min<size_t>(TxUsed(), kFossilTxSize)));
    info[16] = 80;
    info[17] = 25;
    info[18] = line_byte;
    uint16_t n = std::min<uint16_t>(r.CX, kInfoSize);
    for (uint16_t i = 0; i < n; ++i) Mem().SetByte(r.ES, uint16_t(r.DI + i), info[i]);
    r.AX = n;
  }
};

class Fossil : public PumpClient {
 public:
  Fossil() {
    for (int i = 0; i < 8; ++i) ports_[size_t(i)].com = i + 1;
    for (size_t i = 0; i < sizeof kIdent; ++i)
      Mem().SetByte(kRomSeg, uint16_t(kIdentOfs + i), uint8_t(kIdent[i]));
    handler_ = RegisterRomHandler([this](Registers& r) { Call(r); });
    SetVector(0x14, handler_);
    AddPumpClient(this);
  }
  ~Fossil() override {
    RemovePumpClient(this);
    for (FossilPort& p : ports_) p.Deinitialise();
    UnregisterRomHandler(handler_);
  }
  Fossil(const Fossil&) = delete;
  Fossil& operator=(const Fossil&) = delete;

  void Prepare(std::vector<pollfd>&, int64_t&) override {}
  void Service(const pollfd*, size_t, int64_t) override {
    for (FossilPort& p : ports_) p.Move();
  }

 private:
  void Call(Registers& r);
  std::array<FossilPort, 8> ports_;
  FarPtr handler_;
};

void Fossil::Call(Registers& r) {
  if (r.DX >= ports_.size()) return;  // not a port of this driver
  FossilPort& p = ports_[r.DX];
  p.Move();
  switch (r.AH()) {
    case 0x00:
      p.SetLine(r.AL());
      r.AX = p.Status();
      break;
    case 0x01:
      // Waits for room while someone is there to take the output.
      while (p.Connected() && !p.Room()) {
        Yield();
        p.Move();
      }
      p.Transmit(r.AL());
      r.AX = p.Status();
      break;
    case 0x02:
      while (p.rx.empty() && p.Connected()) {
        Yield();
        p.Move();
      }
      if (p.rx.empty()) {
        r.AX = uint16_t(kFossilTimedOut << 8 | 0xFF);
      } else {
        r.AX = p.rx.front();
        p.rx.pop_front();
        p.Move();
      }
      break;
    case 0x03:
      r.AX = p.Status();
      break;
    case 0x04:
      p.Initialise();
      p.Move();
      r.AX = kFossilSignature;
      r.BX = uint16_t(kRevision << 8 | kHighestFunction);
      break;
    case 0x05:
      p.Deinitialise();
      break;
    case 0x06:
      if (p.line) p.line->SetModemControl(r.AL() & 1, p.line->Rts());
      break;
    case 0x09:
      p.held.clear();
      break;
    case 0x0A:
      p.PurgeInput();
      break;
    case 0x0B:
      if (p.Room()) {
        p.Transmit(r.AL());
        r.AX = 1;
      } else {
        r.AX = 0;
      }
      break;
    case 0x0C:
      r.AX = p.rx.empty() ? 0xFFFF : p.rx.front();
      break;
    case 0x0F:
      p.SetFlow(r.AL());
      break;
    case 0x1B:
      p.Info(r);
      break;
    default:
      break;  // functions this driver does not have leave the registers alone
  }
}

std::unique_ptr<Fossil>& Driver() {
  static auto* driver = new std::unique_ptr<Fossil>();
  return *driver;
}

}  // namespace

void InstallFossil(const MachineSettings& settings) {
  ShutdownFossil();
  if (settings.fossil) Driver() = std::make_unique<Fossil>();
}

void ShutdownFossil() {
  Driver().reset();
}

}  // namespace pc
