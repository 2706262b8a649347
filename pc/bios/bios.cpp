#include "pc/bios/bios.h"

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

constexpr uint16_t kConfigTableOfs = 0xE6F5;

void Int15(Registers& r) {
  if (r.AX == 0x1000) {  // multitasker yield
    Yield();
    return;
  }
  if (r.AH() == 0xC0) {  // system configuration table
    r.ES = kRomSeg;
    r.BX = kConfigTableOfs;
    r.SetAH(0);
    r.SetCarry(false);
    return;
  }
  r.SetAH(0x86);
  r.SetCarry(true);
}

void Int1A(Registers& r) {
  if (r.AH() == 0x00) {
    uint32_t ticks = Mem().Dword(kBiosDataSeg, bda::kTickCount);
    r.CX = uint16_t(ticks >> 16);
    r.DX = uint16_t(ticks);
    r.SetAL(BdaByte(bda::kMidnight));
    SetBdaByte(bda::kMidnight, 0);
  }
}

void Int2F(Registers& r) {
  if (r.AX == 0x1680) {  // release time slice
    Yield();
    r.SetAL(0);
    return;
  }
  // No resident program answers: AL stays as it was (not installed).
}

}  // namespace

void InstallBios() {
  Memory& m = Mem();
  // Every vector starts as a bare IRET in the ROM: a handler that does
  // nothing (a nil one would leave its slot free for the next registration,
  // and every vector would lead there).
  FarPtr iret = RegisterRomHandler([](Registers&) {});
  for (int n = 0; n < 256; ++n) SetVector(uint8_t(n), iret);

  m.SetByte(kRomSeg, 0xFFFE, kModelByte);
  // Configuration table: length, model, submodel, revision, feature bytes.
  const uint8_t table[] = {8, 0, kModelByte, 0x00, 0x01, 0x70, 0x00, 0x00, 0x00, 0x00};
  for (unsigned i = 0; i < sizeof table; ++i)
    m.SetByte(kRomSeg, uint16_t(kConfigTableOfs + i), table[i]);

  SetBdaWord(bda::kComBase + 0, 0x3F8);
  SetBdaWord(bda::kComBase + 2, 0x2F8);
  SetBdaWord(bda::kComBase + 4, 0x3E8);
  SetBdaWord(bda::kComBase + 6, 0x2E8);
  SetBdaWord(bda::kMemorySizeKb, 640);
  SetBdaWord(bda::kKbdHead, bda::kKbdBuffer);
  SetBdaWord(bda::kKbdTail, bda::kKbdBuffer);
  SetBdaWord(bda::kKbdBufStart, bda::kKbdBuffer);
  SetBdaWord(bda::kKbdBufEnd, bda::kKbdBufferEnd);

  SetVector(0x15, RegisterRomHandler(Int15));
  SetVector(0x1A, RegisterRomHandler(Int1A));
  SetVector(0x2F, RegisterRomHandler(Int2F));
  UpdateBiosTicks();
}

}  // namespace pc
