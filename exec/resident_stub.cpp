#include "exec/resident_stub.h"

#include <cstring>

#include "exec/exec_state.h"
#include "exec/swap_exec.h"
#include "exec/swap_image.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"

namespace kit {
namespace {

using pc::FarPtr;
using pc::Mem;
using pc::Memory;
using pc::Registers;

// --- the resident code: it reads nothing of the door but the area ---

SwapState& AreaState(uint16_t psp) {
  return *reinterpret_cast<SwapState*>(Mem().At(psp, area::kSwapState));
}
BlockDescriptor& AreaDescriptor(uint16_t psp) {
  return *reinterpret_cast<BlockDescriptor*>(Mem().At(psp, area::kDescriptor));
}

// The door cannot go on: its memory does not hold it any more.
[[noreturn]] void EndDoor(uint16_t psp, uint8_t code, bool release) {
  if (release) ReleaseSwapSpace(AreaState(psp));
  pc::HaltAbandoned(code);
}

uint16_t McbSize(uint16_t mcb) {
  return Mem().Word(mcb, 3);
}
void WriteMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  Mem().SetByte(mcb, 0, type);
  Mem().SetWord(mcb, 1, owner);
  Mem().SetWord(mcb, 3, size);
}

// The block of the descriptor at its old place again: found free in the
// chain from the walk start, split off or grown to its size, marked taken.
bool ReclaimBlock(uint16_t psp) {
  SwapState& s = AreaState(psp);
  const BlockDescriptor& d = AreaDescriptor(psp);
  uint16_t t = d.McbSeg, size = d.Size;
  uint16_t a = s.WalkStart;
  for (;;) {
    if (a > t) return false;
    if (a == t) break;
    uint32_t next = uint32_t(a) + McbSize(a) + 1;
    if (next > t) {
      // A free block spans T: split it there.
      if (Mem().Word(a, 1) != 0) return false;
      uint8_t type = Mem().Byte(a, 0);
      uint32_t end = uint32_t(a) + McbSize(a);
      WriteMcb(a, 'M', 0, uint16_t(t - a - 1));
      WriteMcb(t, type, 0, uint16_t(end - t));
      break;
    }
    a = uint16_t(next);
  }
  if (Mem().Word(t, 1) != 0) return false;
  while (McbSize(t) < size) {
    uint16_t next = uint16_t(t + McbSize(t) + 1);
    if (Mem().Byte(t, 0) != 'M' || Mem().Word(next, 1) != 0) return false;
    WriteMcb(t, Mem().Byte(next, 0), 0, uint16_t(McbSize(t) + McbSize(next) + 1));
  }
  if (McbSize(t) > size) {
    WriteMcb(uint16_t(t + size + 1), Mem().Byte(t, 0), 0, uint16_t(McbSize(t) - size - 1));
    WriteMcb(t, 'M', 0, size);
  }
  Mem().SetWord(t, 1, psp);  // the image data that follows holds the whole header
  s.WalkStart = t;
  if (t == s.EnvMcb) Mem().SetWord(psp, area::kEnvSeg, uint16_t(t + 1));
  return true;
}

// SwapIn: the door's block and then each further block back from the image.
void SwapIn(uint16_t psp) {
  SwapState& s = AreaState(psp);
  BlockDescriptor& d = AreaDescriptor(psp);
  if (s.Target == kTargetFile) {
    Registers r;
    r.AX = 0x3D00;
    FarPtr name(psp, uint16_t(area::kSwapState + offsetof(SwapState, SwapFile)));
    r.DS = name.Seg;
    r.DX = name.Ofs;
    if (!DosCall(r)) EndDoor(psp, 255, true);
    s.Handle = r.AX;
  }
  SwapImageStream image(s, FarPtr(psp, area::kMoveRecord));
  for (;;) {
    FarPtr to(uint16_t(d.McbSeg + d.Offset / 16), 0);
    if (!image.Read(to, d.Paragraphs)) EndDoor(psp, 255, true);
    if (d.Following == 0) break;
    if (!image.Read(FarPtr(psp, area::kDescriptor), 1) || !ReclaimBlock(psp))
      EndDoor(psp, 255, true);
  }
  ReleaseSwapSpace(s);
}

// The stub's entry: BX paragraphs to keep (0: touch no memory), CX words of
// environment from DS:SI to ES:DI (ES is the door's PSP).
void ResidentStub(Registers& entry) {
  uint16_t psp = entry.ES;
  Memory& m = Mem();
  if (entry.CX)
    std::memmove(m.At(entry.ES, entry.DI), m.At(entry.DS, entry.SI), size_t(entry.CX) * 2);
  SwapState& s = AreaState(psp);
  if (entry.BX != 0) {
    Registers r;
    r.AX = 0x4A00;
    r.ES = psp;
    r.BX = entry.BX;
    DosCall(r);
    if (s.WalkStart != 0) {
      for (uint16_t mcb = s.WalkStart;;) {
        uint8_t type = m.Byte(mcb, 0);
        uint16_t next = uint16_t(mcb + McbSize(mcb) + 1);
        if (m.Word(mcb, 1) == psp && mcb != s.OwnMcb && mcb != s.KeepMcb) {
          r = Registers();
          r.AX = 0x4900;
          r.ES = uint16_t(mcb + 1);
          DosCall(r);
          if (mcb == s.EnvMcb) m.SetWord(psp, area::kEnvSeg, 0);
        }
        if (type != 'M') break;
        mcb = next;
      }
    }
  }
  Registers r;
  r.AX = 0x4B00;
  r.DS = psp;
  r.DX = area::kProgram;
  r.ES = psp;
  r.BX = area::kExecBlock;
  DosCall(r);
  m.SetWord(psp, area::kExecAx, r.AX);
  m.SetWord(psp, area::kExecFlags, r.Flags);

  std::memcpy(m.At(psp, uint16_t(area::kHandleTable + 5)), m.At(psp, area::kHeldEntries), 6);
  UndoRedirections(psp, 3);

  switch (s.Target) {
    case kTargetNone:
      break;
    case kTargetChain: {
      uint8_t code = uint8_t(r.AX);
      if (!(r.Flags & Registers::kCarry)) {
        Registers q;
        q.AX = 0x4D00;
        DosCall(q);
        code = q.AL();
      }
      EndDoor(psp, code, false);
    }
    default: {
      Registers g;
      g.AX = 0x4A00;
      g.ES = psp;
      g.BX = AreaDescriptor(psp).Size;
      if (!DosCall(g)) EndDoor(psp, 255, true);
      break;
    }
  }
  // SwapIn at 0x4D0: the image back, or a lone far return when nothing was swapped.
  FarPtr swap_in = FarJumpAt(psp, area::kSwapIn);
  if (!swap_in.IsNil()) {
    Registers in;
    in.ES = psp;
    pc::CallFar(swap_in, in);
  }
}

}  // namespace

void FarJumpTo(uint16_t Psp, uint16_t At, FarPtr Target) {
  Mem().SetByte(Psp, At, 0xEA);
  Mem().SetFar(Psp, uint16_t(At + 1), Target);
}

FarPtr FarJumpAt(uint16_t Psp, uint16_t At) {
  if (Mem().Byte(Psp, At) != 0xEA) return FarPtr();
  return Mem().Far(Psp, uint16_t(At + 1));
}

void UndoRedirections(uint16_t Psp, uint16_t Upto) {
  uint16_t psp = Psp, upto = Upto;
  Memory& m = Mem();
  for (uint16_t h = 0; h < upto; ++h) {
    uint16_t dup = m.Word(psp, uint16_t(area::kDuplicates + 2 * h));
    if (dup == 0xFFFF) continue;
    Registers r;
    r.AX = 0x4600;
    r.BX = dup;
    r.CX = h;
    DosCall(r);
    r = Registers();
    r.AX = 0x3E00;
    r.BX = dup;
    DosCall(r);
  }
}

const ResidentCode& ResidentCodeAddresses() {
  static ResidentCode code;
  static uint32_t generation = 0;
  if (generation != pc::ProgramGeneration() || code.Entry.IsNil()) {
    code.Entry = pc::RegisterRomHandler(ResidentStub);
    code.SwapIn = pc::RegisterRomHandler([](Registers& r) { SwapIn(r.ES); });
    code.Reclaim = pc::RegisterRomHandler([](Registers& r) { r.SetCarry(!ReclaimBlock(r.ES)); });
    generation = pc::ProgramGeneration();
  }
  return code;
}

bool StubCodeAboveArea(uint16_t Psp) {
  uint32_t area_end = FarPtr(Psp, area::kEnd).Linear();
  const ResidentCode& code = ResidentCodeAddresses();
  return code.Entry.Linear() >= area_end && code.SwapIn.Linear() >= area_end;
}

}  // namespace kit
