// Fuzzes what the caller sends through the serial layer: the bytes (some
// with line errors) go through the machine's UART and the interrupt service
// into a small ring, then the line reads, peeks and text waits take them
// with options, limits and terminators from the input's first bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "fuzz/max_len.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"

namespace {

char kCom1[] = "DOORPC_COM1=pair";
char* kEnv[] = {kCom1, nullptr};
kit::ComPort* g_port = nullptr;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Lets `ns` of machine time pass. A pump round goes through the time event
// by event, running the interrupt service at each, so a few rounds do what
// one a character would.
void Pass(int64_t ns) {
  constexpr int64_t kStep = 10'000'000;
  for (int64_t done = 0; done < ns; done += kStep) {
    pc::MachineClock().Advance(std::min(kStep, ns - done));
    pc::Pump(0);
  }
}

void StepClock() {
  pc::MachineClock().Advance(5'000'000);
}

void CheckPort() {
  kit::ComPort* p = g_port;
  Check(p->RxCount <= p->RxSize);
  Check(p->RxTake >= p->RxBuf && p->RxTake < p->RxEnd);
  Check(p->RxPut >= p->RxBuf && p->RxPut < p->RxEnd);
  size_t used = size_t((p->RxPut - p->RxTake + p->RxSize) % p->RxSize);
  Check(used == p->RxCount % p->RxSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The header, up to four terminators and the 24 bytes a run sends.
  fuzz::DefaultMaxLen(argc, argv, 48);
  pc::MachineClock().SetManual(pc::LocalTime{2026, 3, 14, 6, 12, 0, 0, 0});
  pc::Boot(0, nullptr, kEnv);
  kit::StartSerialLayer();
  pc::SetYieldHook(StepClock);
  kit::PortDriver.OpenPortWithLine(g_port, 0, 115200, 0, 8, 1, 16, 16, 0x77);
  Check(g_port != nullptr);
  kit::FifoControl(g_port->IoBase, true, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  kit::ComPort* p = g_port;
  uint16_t options = uint16_t(data[0] | (data[1] << 8));
  uint8_t max_len = data[2];
  uint8_t op = data[3];
  data += 4;
  size -= 4;
  // Terminators: up to four bytes after a count.
  kit::CharSet terms;
  size_t n_terms = size ? std::min<size_t>(data[0] & 3, size - 1) : 0;
  for (size_t i = 0; i < n_terms; ++i) terms.Add(data[1 + i]);
  size_t skip = size ? 1 + n_terms : 0;
  data += skip;
  size -= skip;
  if (size > 24) size = 24;  // more than the ring of 16 holds, so it overflows too

  kit::PurgeInput(p);
  p->OptionBits = options;
  pc::PairPeer& peer = *pc::ComPeer(1);
  for (size_t i = 0; i < size; ++i) {
    // A byte of 0xFE marks the next one as received with a parity error.
    if (data[i] == 0xFE && i + 1 < size) {
      peer.SendWithErrors(data[++i], pc::RxChar::kParityError);
    } else {
      peer.Send(std::string(1, char(data[i])));
    }
  }
  Pass(int64_t(size) * 100'000 + 1'000'000);
  CheckPort();

  kit::Text s;
  uint8_t c = 0;
  switch (op % 5) {
    case 0:
      kit::ReadLine(p, s, max_len, terms);
      break;
    case 1:
      kit::ReadLineWait(p, s, max_len, terms, 1);
      break;
    case 2:
      kit::WaitForText(p,
                       kit::Text(std::string_view(reinterpret_cast<const char*>(data),
                                                  std::min<size_t>(size, 8))),
                       1);
      break;
    case 3:
      kit::LineWaiting(p, max_len, terms);
      kit::PortDriver.PeekCharAt(p, c, max_len);
      break;
    case 4:
      while (p->RxCount) kit::PortDriver.ReadChar(p, c);
      break;
  }
  Check(s.size() <= 255);
  CheckPort();
  return 0;
}
