/*
 * Routes int 21h through a table of 256 handlers indexed by AH and supplies the basic services:
 * console output, vectors, date, time and version. An AH with no handler fails with the
 * invalid-function error. Characters from int 21h and int 29h alike go through DosConsoleChar to
 * the video BIOS.
 */
#include "pc/dos/dos.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pc/core/clock.h"

namespace pc {
namespace {

std::array<HostHandler, 256>& Functions() {
  static auto* functions = new std::array<HostHandler, 256>();
  return *functions;
}

void Int21(Registers& r) {
  HostHandler& h = Functions()[r.AH()];
  if (h) {
    h(r);
  } else {
    DosFail(r, dos_error::kInvalidFunction);
  }
}

void GetDate(Registers& r) {
  LocalTime t = MachineClock().Now();
  r.CX = uint16_t(t.Year);
  r.SetDH(uint8_t(t.Month));
  r.SetDL(uint8_t(t.Day));
  r.SetAL(uint8_t(t.DayOfWeek));
}

void GetTime(Registers& r) {
  LocalTime t = MachineClock().Now();
  r.SetCH(uint8_t(t.Hour));
  r.SetCL(uint8_t(t.Minute));
  r.SetDH(uint8_t(t.Second));
  r.SetDL(uint8_t(t.Hundredths));
}

}  // namespace

void RegisterDosFunction(uint8_t ah, HostHandler handler) {
  // A second registration for the same AH replaces the first.
  Functions()[ah] = std::move(handler);
}

std::string ReadAsciiz(FarPtr where, size_t max) {
  std::string s;
  uint32_t linear = where.Linear() % kMemorySize;
  // Up to the end of memory at a time, where the address wraps to 0.
  while (s.size() < max) {
    const uint8_t* at = Mem().At(linear);
    // From FFFF:FFFF (linear 10FFEFh) with max 128, the first pass covers 17 bytes and the next up
    // to 111 from address 0. Without a zero the text is cut at `max`.
    size_t span = std::min<size_t>(max - s.size(), kMemorySize - linear);
    const void* end = std::memchr(at, 0, span);
    size_t n = end ? size_t(static_cast<const uint8_t*>(end) - at) : span;
    s.append(reinterpret_cast<const char*>(at), n);
    if (end) break;
    linear = 0;
  }
  return s;
}

void WriteAsciiz(FarPtr where, const std::string& text) {
  uint32_t linear = where.Linear();
  // Writes size + 1 bytes with no limit, so the caller must have the room; At() wraps each address
  // at the end of memory.
  for (size_t i = 0; i < text.size(); ++i) *Mem().At(linear + uint32_t(i)) = uint8_t(text[i]);
  *Mem().At(linear + uint32_t(text.size())) = 0;
}

void DosConsoleChar(uint8_t ch) {
  Registers r;
  r.SetAH(0x0E);
  r.SetAL(ch);
  r.BX = 0x0007;
  Intr(0x10, r);
}

void InstallDos() {
  SetVector(0x21, RegisterRomHandler(Int21));
  SetVector(0x29, RegisterRomHandler([](Registers& r) { DosConsoleChar(r.AL()); }));

  RegisterDosFunction(0x02, [](Registers& r) { DosConsoleChar(r.DL()); });
  RegisterDosFunction(0x09, [](Registers& r) {
    uint32_t at = FarPtr(r.DS, r.DX).Linear();
    // Bounds a text that has no '$' to 64 KiB.
    for (int i = 0; i < 0x10000; ++i) {
      uint8_t c = *Mem().At(at + uint32_t(i));
      if (c == '$') break;
      DosConsoleChar(c);
    }
  });
  RegisterDosFunction(0x25, [](Registers& r) { SetVector(r.AL(), FarPtr(r.DS, r.DX)); });
  RegisterDosFunction(0x35, [](Registers& r) {
    FarPtr v = GetVector(r.AL());
    r.ES = v.Seg;
    r.BX = v.Ofs;
  });
  RegisterDosFunction(0x2A, GetDate);
  RegisterDosFunction(0x2C, GetTime);
  RegisterDosFunction(0x30, [](Registers& r) {
    // AL is the major version, AH the minor.
    r.AX = 0x0005;  // DOS 5.0
    r.BX = 0;
    r.CX = 0;
  });
}

}  // namespace pc
