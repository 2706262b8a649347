// Any sequence of register accesses, far-end events and passing time: the
// chip, its IRQ line and the controllers must hold together (and never loop).
// Each run starts from chips and controllers fresh from the board's hands, so
// a finding replays on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/max_len.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/core/settings.h"
#include "pc/machine.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Up to 32 accesses and events a run: the chip's state is a few registers
  // deep, and every one may let time pass.
  fuzz::DefaultMaxLen(argc, argv, 96);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char com1[] = "DOORPC_COM1=pair";
  static char* env[] = {com1, nullptr};
  static bool booted = [] {
    pc::MachineClock().SetManual(pc::LocalTime{2026, 1, 1, 4, 0, 0, 0, 0});
    pc::Boot(0, nullptr, env);
    // A handler that acknowledges whatever it is given.
    pc::SetVector(0x0C, pc::RegisterRomHandler([](pc::Registers&) {
                    for (int i = 0; i < 8 && !(pc::PortIn(0x3FA) & 1); ++i) {
                      pc::PortIn(0x3FD);
                      pc::PortIn(0x3F8);
                      pc::PortIn(0x3FE);
                    }
                    pc::PortOut(0x20, 0x20);
                  }));
    return true;
  }();
  (void)booted;
  static const pc::MachineSettings settings = pc::LoadSettings(env);
  pc::InstallSerial(settings);
  pc::PairPeer& peer = *pc::ComPeer(1);
  for (size_t i = 0; i + 2 < size; i += 3) {
    uint8_t op = data[i], arg = data[i + 1], value = data[i + 2];
    switch (op % 8) {
      case 0:
        pc::PortIn(uint16_t(0x3F8 + arg % 8));
        break;
      case 1:
        pc::PortOut(uint16_t(0x3F8 + arg % 8), value);
        break;
      case 2:
        peer.Send(std::string(1 + arg % 20, char(value)));
        break;
      case 3:
        peer.SendWithErrors(value, uint8_t(arg & 0x1C));
        break;
      case 4:
        peer.SetCarrier(arg & 1);
        break;
      case 5:
        peer.SetCts(arg & 1);
        peer.SetRing(arg & 2);
        break;
      case 6:
        pc::MachineClock().Advance(int64_t(arg) * value * 1000);
        pc::Pump(0);
        break;
      // Masks, EOIs and OCW3 (a re-initialised controller in level mode with
      // automatic EOI storms on a real PC too).
      default:
        pc::PortOut(uint16_t(arg & 1 ? 0x21 : 0x20), arg & 1 ? value : value & ~0x10);
        break;
    }
  }
  peer.Take();
  return 0;
}
