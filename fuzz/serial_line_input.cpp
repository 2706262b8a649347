// The caller's bytes through a telnet, UTF-8 line into the UART and back
// out: nothing the caller sends may crash the line or the chip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/max_len.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A few hundred bytes hold every telnet sequence and UTF-8 form in turn.
  fuzz::DefaultMaxLen(argc, argv, 256);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool booted = [] {
    static char com1[] = "DOORPC_COM1=pair,telnet,utf8";
    static char* env[] = {com1, nullptr};
    pc::Boot(0, nullptr, env);
    pc::PortOut(0x3FC, 0x03);  // DTR, RTS
    pc::PortOut(0x3FA, 0x07);  // FIFO on
    return true;
  }();
  (void)booted;
  pc::PairPeer& peer = *pc::ComPeer(1);
  if (!peer.Carrier()) peer.SetCarrier(true);
  peer.Send(std::string_view(reinterpret_cast<const char*>(data), size));
  pc::SerialLine& line = *pc::ComLine(1);
  while (line.InputReady()) line.Send(line.TakeInput().data);
  for (int i = 0; i < 20; ++i) {
    pc::PortIn(0x3F8);
    pc::PortOut(0x3F8, uint8_t(i));
  }
  pc::Pump(0);
  peer.Take();
  return 0;
}
