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

bool Dos(Registers& r) {
  pc::Intr(0x21, r);
  return !r.Carry();
}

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
    if (!Dos(r)) EndDoor(psp, 255, true);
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

void FarJumpTo(uint16_t psp, uint16_t at, FarPtr target) {
  Mem().SetByte(psp, at, 0xEA);
  Mem().SetFar(psp, uint16_t(at + 1), target);
}

FarPtr FarJumpAt(uint16_t psp, uint16_t at) {
  if (Mem().Byte(psp, at) != 0xEA) return FarPtr();
  return Mem().Far(psp, uint16_t(at + 1));
}

// Each standard handle below `upto` that was redirected gets its old handle
// back, and the duplicate that kept it is closed.
void UndoRedirections(uint16_t psp, uint16_t upto) {
  Memory& m = Mem();
  for (uint16_t h = 0; h < upto; ++h) {
    uint16_t dup = m.Word(psp, uint16_t(area::kDuplicates + 2 * h));
    if (dup == 0xFFFF) continue;
    Registers r;
    r.AX = 0x4600;
    r.BX = dup;
    r.CX = h;
    Dos(r);
    r = Registers();
    r.AX = 0x3E00;
    r.BX = dup;
    Dos(r);
  }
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
    Dos(r);
    if (s.WalkStart != 0) {
      for (uint16_t mcb = s.WalkStart;;) {
        uint8_t type = m.Byte(mcb, 0);
        uint16_t next = uint16_t(mcb + McbSize(mcb) + 1);
        if (m.Word(mcb, 1) == psp && mcb != s.OwnMcb && mcb != s.KeepMcb) {
          r = Registers();
          r.AX = 0x4900;
          r.ES = uint16_t(mcb + 1);
          Dos(r);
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
  Dos(r);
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
        Dos(q);
        code = q.AL();
      }
      EndDoor(psp, code, false);
    }
    default: {
      Registers g;
      g.AX = 0x4A00;
      g.ES = psp;
      g.BX = AreaDescriptor(psp).Size;
      if (!Dos(g)) EndDoor(psp, 255, true);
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

struct StubCode {
  uint32_t generation = 0;
  FarPtr entry, swap_in, reclaim;
};

// The stub's code, in the machine's ROM of host functions.
StubCode& Code() {
  static StubCode code;
  if (code.generation != pc::ProgramGeneration() || code.entry.IsNil()) {
    code.entry = pc::RegisterRomHandler(ResidentStub);
    code.swap_in = pc::RegisterRomHandler([](Registers& r) { SwapIn(r.ES); });
    code.reclaim = pc::RegisterRomHandler([](Registers& r) { r.SetCarry(!ReclaimBlock(r.ES)); });
    code.generation = pc::ProgramGeneration();
  }
  return code;
}

// --- the door's side ---

void ParseIntoFcbs(uint16_t psp) {
  Registers r;
  r.AX = 0x2901;
  r.DS = psp;
  r.SI = uint16_t(area::kTail + 1);
  r.ES = psp;
  r.DI = area::kFcb1;
  Dos(r);
  r.AX = 0x2901;
  r.DI = area::kFcb2;
  Dos(r);
}

void PutHandleTableBack(uint16_t psp) {
  Memory& m = Mem();
  FarPtr table = m.Far(psp, area::kSavedTableAt);
  std::memcpy(m.At(table), m.At(psp, area::kSavedTable), 20);
  m.SetWord(psp, area::kHandleCount, m.Word(psp, area::kSavedCount));
  m.SetFar(psp, area::kHandleTableAt, table);
}

}  // namespace

bool StubCodeAboveArea(uint16_t Psp) {
  uint32_t area_end = FarPtr(Psp, area::kEnd).Linear();
  return Code().entry.Linear() >= area_end && Code().swap_in.Linear() >= area_end;
}

uint16_t RedirectHandle(const char* Name, uint16_t Handle, uint16_t& Slot) {
  Slot = 0xFFFF;
  if (!Name) return 0;
  Registers r;
  bool opened = false;
  if (Handle == 0) {
    r.AX = 0x3D00;
    ScratchName(r, Name);
    if (!Dos(r)) return r.AX;
    opened = true;
  } else if (Name[0] == '>') {
    r.AX = 0x3D02;
    ScratchName(r, Name + 1);
    if (Dos(r)) {
      uint16_t file = r.AX;
      r = Registers();
      r.AX = 0x4202;
      r.BX = file;
      if (!Dos(r)) {
        uint16_t e = r.AX;
        r = Registers();
        r.AX = 0x3E00;
        r.BX = file;
        Dos(r);
        return e;
      }
      r.AX = file;
      opened = true;
    }
  }
  if (!opened) {
    r = Registers();
    r.AX = 0x3C00;
    r.CX = 0;
    ScratchName(r, Name[0] == '>' ? Name + 1 : Name);
    if (!Dos(r)) return r.AX;
  }
  uint16_t file = r.AX;
  auto close = [](uint16_t h) {
    Registers c;
    c.AX = 0x3E00;
    c.BX = h;
    Dos(c);
  };
  r = Registers();
  r.AX = 0x4500;
  r.BX = Handle;
  if (!Dos(r)) {
    close(file);
    return r.AX;
  }
  uint16_t dup = r.AX;
  r = Registers();
  r.AX = 0x4600;
  r.BX = file;
  r.CX = Handle;
  if (!Dos(r)) {
    uint16_t e = r.AX;
    close(dup);
    close(file);
    return e;
  }
  Slot = dup;
  close(file);
  return 0;
}

uint16_t ExecWithSwap(int32_t Flags, const Text& Program, const Text& Params,
                      const EnvironmentBlock& Env, const RedirectionNames& Names) {
  ExecutorState& e = Executor();
  Memory& m = Mem();
  Registers r;
  r.AX = 0x3000;
  Dos(r);
  bool newer_than_332 = r.AL() > 3 || (r.AL() == 3 && r.AH() >= 33);
  r = Registers();
  r.AX = 0x6200;
  Dos(r);
  uint16_t psp = r.BX;
  if (!StubCodeAboveArea(psp)) return kExecStubTooLow;

  std::memcpy(e.PspCopy, m.At(psp, area::kDoorStack), sizeof e.PspCopy);
  SwapState& s = e.Swap;
  if (Flags == kRunInPlace) {
    s = SwapState{};
    s.Handle = 0xFFFF;
    s.OwnMcb = uint16_t(psp - 1);
    s.Target = kTargetNone;
  } else if (Flags == kRunChain) {
    s = SwapState{};
    s.Handle = 0xFFFF;
    s.Target = kTargetChain;
    s.OwnMcb = uint16_t(psp - 1);
    r = Registers();
    r.AX = 0x5200;
    Dos(r);
    uint16_t first = m.Word(r.ES, uint16_t(r.BX - 2));
    s.WalkStart = m.Byte(first, 0) == 'M' ? first : s.OwnMcb;
    s.EnvMcb = uint16_t(m.Word(psp, area::kEnvSeg) - 1);
    s.KeepMcb = Env.Size == 0 ? s.EnvMcb : 0;
  } else if (uint16_t error = SwapOut()) {
    return error;
  }

  // The resident area: its code (jumps into the machine's ROM), the records.
  StubCode& code = Code();
  std::memset(m.At(psp, area::kReclaim), 0x90, area::kEnd - area::kReclaim);
  FarJumpTo(psp, area::kReclaim, code.reclaim);
  m.SetByte(psp, area::kDivideHandler, 0xCF);  // IRET: a child's divide error goes on
  FarJumpTo(psp, area::kEntry, code.entry);
  if (s.Target == kTargetNone || s.Target == kTargetChain)
    m.SetByte(psp, area::kSwapIn, 0xCB);  // RETF
  else
    FarJumpTo(psp, area::kSwapIn, code.swap_in);
  DescribeOwnBlock(e.OwnBlock, s);
  std::memcpy(m.At(psp, area::kSwapState), &s, sizeof s);
  std::memcpy(m.At(psp, area::kDescriptor), &e.OwnBlock, sizeof e.OwnBlock);
  m.SetWord(psp, area::kExecAx, 0);
  m.SetWord(psp, area::kExecFlags, 0);
  m.SetWord(psp, area::kReclaimAt, area::kReclaim);

  // Handles: the child inherits the standard five and the redirections only.
  FarPtr table = m.Far(psp, area::kHandleTableAt);
  std::memcpy(m.At(psp, area::kSavedTable), m.At(table), 20);
  m.SetWord(psp, area::kSavedCount, m.Word(psp, area::kHandleCount));
  m.SetWord(psp, area::kHandleCount, 20);
  m.SetFar(psp, area::kSavedTableAt, table);
  if (newer_than_332 && table != FarPtr(psp, area::kHandleTable)) {
    std::memmove(m.At(psp, area::kHandleTable), m.At(table), 5);
    m.SetFar(psp, area::kHandleTableAt, FarPtr(psp, area::kHandleTable));
  }
  std::memset(m.At(psp, uint16_t(area::kHandleTable + 5)), 0xFF, 15);
  for (uint16_t h = 0; h < 3; ++h) m.SetWord(psp, uint16_t(area::kDuplicates + 2 * h), 0xFFFF);
  for (uint16_t h = 0; h < 3; ++h) {
    uint16_t slot = 0xFFFF;
    uint16_t error = RedirectHandle(RedirectionName(Names, h), h, slot);
    m.SetWord(psp, uint16_t(area::kDuplicates + 2 * h), slot);
    if (error) {
      UndoRedirections(psp, h);
      PutHandleTableBack(psp);
      std::memcpy(m.At(psp, area::kDoorStack), e.PspCopy, sizeof e.PspCopy);
      ReleaseSwapSpace(s);
      return uint16_t(kExecRedirection + (error & 0xFF));
    }
  }
  std::memcpy(m.At(psp, area::kHeldEntries), m.At(psp, uint16_t(area::kHandleTable + 5)), 6);
  std::memset(m.At(psp, uint16_t(area::kHandleTable + 5)), 0xFF, 6);

  // What the child starts with: the tail, the FCBs, the program's path.
  m.SetByte(psp, area::kOwnTail, 0x00);
  m.SetByte(psp, uint16_t(area::kOwnTail + 1), 0x0D);
  std::memset(m.At(psp, area::kFcb1), 0, 32);
  m.SetWord(psp, area::kExecBlock, 0);
  m.SetFar(psp, uint16_t(area::kExecBlock + 2), FarPtr(psp, area::kTail));
  m.SetFar(psp, uint16_t(area::kExecBlock + 6), FarPtr(psp, area::kFcb1));
  m.SetFar(psp, uint16_t(area::kExecBlock + 10), FarPtr(psp, area::kFcb2));
  // DOS takes tails of at most 126 characters; the room here is no larger.
  std::string_view tail = Params.View().substr(0, 126);
  m.SetByte(psp, area::kTail, uint8_t(tail.size()));
  std::memcpy(m.At(psp, uint16_t(area::kTail + 1)), tail.data(), tail.size());
  m.SetByte(psp, uint16_t(area::kTail + 1 + tail.size()), 0x0D);
  ParseIntoFcbs(psp);
  std::string_view program = Program.View().substr(0, 81);
  std::memcpy(m.At(psp, area::kProgram), program.data(), program.size());
  m.SetByte(psp, uint16_t(area::kProgram + program.size()), 0);

  // The environment and the memory to keep.
  Registers entry;
  entry.ES = psp;
  entry.DI = area::kEnd;
  if (Env.Size == 0) {
    entry.BX = Flags != kRunInPlace ? kResidentParagraphs : 0;
  } else if (Flags == kRunInPlace) {
    m.SetWord(psp, area::kExecBlock, m.FarOf(Env.Data).Seg);
  } else {
    FarPtr src = m.FarOf(Env.Data);
    entry.DS = src.Seg;
    entry.SI = src.Ofs;
    entry.CX = uint16_t((Env.Size + 1) / 2);
    m.SetWord(psp, area::kExecBlock, uint16_t(psp + kResidentParagraphs));
    entry.BX = uint16_t(kResidentParagraphs + (entry.CX + 7) / 8);
  }

  // This machine's code runs on the host's stack: the door's stack words
  // stay empty and the stub's stack is the area's own, unused.
  m.SetDword(psp, area::kDoorStack, 0);
  m.SetWord(psp, area::kStubStack, area::kStackTop);
  m.SetFar(psp, area::kInt0, pc::GetVector(0));
  pc::SetVector(0, FarPtr(psp, area::kDivideHandler));
  pc::CallFar(FarJumpAt(psp, area::kEntry), entry);

  // The door is back.
  PutHandleTableBack(psp);
  pc::SetVector(0, m.Far(psp, area::kInt0));
  uint16_t exec_ax = m.Word(psp, area::kExecAx);
  uint16_t exec_flags = m.Word(psp, area::kExecFlags);
  std::memcpy(m.At(psp, area::kDoorStack), e.PspCopy, sizeof e.PspCopy);
  if (exec_flags & Registers::kCarry) return uint16_t(kExecDosFailed + (exec_ax & 0xFF));
  r = Registers();
  r.AX = 0x4D00;
  Dos(r);
  return r.AX;
}

}  // namespace kit
