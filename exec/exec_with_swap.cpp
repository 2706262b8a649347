// ExecWithSwap, the door's side of a run: the resident area built, the
// handles set for the child, the jump into the resident code, the door put
// back together afterwards.
#include <cstring>

#include "exec/exec_state.h"
#include "exec/resident_stub.h"
#include "exec/swap_exec.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace kit {
namespace {

using pc::FarPtr;
using pc::Mem;
using pc::Memory;
using pc::Registers;

// The first call returns SI just past the name it parsed, so the second goes on to the child's
// second argument. The tail must already end in 0Dh.
void ParseIntoFcbs(uint16_t psp) {
  Registers r;
  r.AX = 0x2901;
  r.DS = psp;
  r.SI = uint16_t(area::kTail + 1);
  r.ES = psp;
  r.DI = area::kFcb1;
  DosCall(r);
  r.AX = 0x2901;
  r.DI = area::kFcb2;
  DosCall(r);
}

// It reads the resident area, so it must run before PspCopy goes back over it. The saved address
// serves whether or not the PSP's pointer was moved.
void PutHandleTableBack(uint16_t psp) {
  Memory& m = Mem();
  FarPtr table = m.Far(psp, area::kSavedTableAt);
  std::memcpy(m.At(table), m.At(psp, area::kSavedTable), 20);
  m.SetWord(psp, area::kHandleCount, m.Word(psp, area::kSavedCount));
  m.SetFar(psp, area::kHandleTableAt, table);
}

}  // namespace

// Opens the file, duplicates Handle (45h), forces Handle onto the file (46h) and closes the spare
// file handle. A null Name leaves Handle alone and returns 0. On failure whatever was opened or
// duplicated is closed and Slot stays FFFFh, which UndoRedirections skips.
uint16_t RedirectHandle(const char* Name, uint16_t Handle, uint16_t& Slot) {
  Slot = 0xFFFF;
  if (!Name) return 0;
  Registers r;
  bool opened = false;
  if (Handle == 0) {
    r.AX = 0x3D00;
    ScratchName(r, Name);
    if (!DosCall(r)) return r.AX;
    opened = true;
  } else if (Name[0] == '>') {
    r.AX = 0x3D02;
    ScratchName(r, Name + 1);
    if (DosCall(r)) {
      uint16_t file = r.AX;
      r = Registers();
      r.AX = 0x4202;
      r.BX = file;
      if (!DosCall(r)) {
        uint16_t e = r.AX;
        r = Registers();
        r.AX = 0x3E00;
        r.BX = file;
        DosCall(r);
        return e;
      }
      // The seek left the file position in AX; the code below expects the handle there.
      r.AX = file;
      opened = true;
    }
  }
  // Plain output comes straight here and is created or truncated; an append whose open failed
  // comes here to create its file.
  if (!opened) {
    r = Registers();
    r.AX = 0x3C00;
    r.CX = 0;
    ScratchName(r, Name[0] == '>' ? Name + 1 : Name);
    if (!DosCall(r)) return r.AX;
  }
  uint16_t file = r.AX;
  // With registers of its own, a close leaves the error code in r.AX intact.
  auto close = [](uint16_t h) {
    Registers c;
    c.AX = 0x3E00;
    c.BX = h;
    DosCall(c);
  };
  r = Registers();
  r.AX = 0x4500;
  r.BX = Handle;
  if (!DosCall(r)) {
    close(file);
    return r.AX;
  }
  uint16_t dup = r.AX;
  r = Registers();
  r.AX = 0x4600;
  r.BX = file;
  r.CX = Handle;
  if (!DosCall(r)) {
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
  DosCall(r);
  bool newer_than_332 = r.AL() > 3 || (r.AL() == 3 && r.AH() >= 33);
  r = Registers();
  r.AX = 0x6200;
  DosCall(r);
  uint16_t psp = r.BX;
  if (!StubCodeAboveArea(psp)) return kExecStubTooLow;

  // Taken before SwapOut, so that the copy is part of the image and comes back with the door.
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
    DosCall(r);
    uint16_t first = m.Word(r.ES, uint16_t(r.BX - 2));
    s.WalkStart = m.Byte(first, 0) == 'M' ? first : s.OwnMcb;
    s.EnvMcb = uint16_t(m.Word(psp, area::kEnvSeg) - 1);
    // Without a new environment the child gets a copy of the door's, so the stub must not free
    // that block before the EXEC.
    s.KeepMcb = Env.Size == 0 ? s.EnvMcb : 0;
  } else if (uint16_t error = SwapOut()) {
    return error;
  }

  // The resident area: its code (jumps into the machine's ROM), the records.
  const ResidentCode& code = ResidentCodeAddresses();
  std::memset(m.At(psp, area::kReclaim), 0x90, area::kEnd - area::kReclaim);
  FarJumpTo(psp, area::kReclaim, code.Reclaim);
  m.SetByte(psp, area::kDivideHandler, 0xCF);  // IRET: a child's divide error goes on
  FarJumpTo(psp, area::kEntry, code.Entry);
  // With no EAh byte here FarJumpAt returns nil, and the stub skips SwapIn.
  if (s.Target == kTargetNone || s.Target == kTargetChain)
    m.SetByte(psp, area::kSwapIn, 0xCB);  // RETF
  else
    FarJumpTo(psp, area::kSwapIn, code.SwapIn);
  DescribeOwnBlock(e.OwnBlock, s);
  // The stub works from these copies, since the child may overwrite the door's own records.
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
  // A table outside the PSP could lie in memory that the stub gives up, so the five standard
  // entries move into the PSP's own.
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
      // Undone while the temporary table is still current, because the duplicates are handle
      // numbers in it. If output (1) fails, only input (0) is put back; RedirectHandle has already
      // closed its own handles.
      UndoRedirections(psp, h);
      PutHandleTableBack(psp);
      std::memcpy(m.At(psp, area::kDoorStack), e.PspCopy, sizeof e.PspCopy);
      ReleaseSwapSpace(s);
      return uint16_t(kExecRedirection + (error & 0xFF));
    }
  }
  // The duplicates sit in these entries: with handles 0 to 4 open, three redirections leave them
  // at 6, 7 and 8. Clearing the entries hides them from the child; the stub restores them before
  // it calls UndoRedirections.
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
  // 81 characters and the zero exactly fill the 82 bytes from kProgram (BCh) to kTail (10Eh).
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
    // Bytes round up to words and words to paragraphs: 100 bytes are 50 words and 7 paragraphs, so
    // BX becomes 95. The stub copies them right behind the area, inside the memory kept.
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
  // A chain run does not come back from here: the stub ends the door with the child's code.
  pc::CallFar(FarJumpAt(psp, area::kEntry), entry);

  // The door is back.
  PutHandleTableBack(psp);
  pc::SetVector(0, m.Far(psp, area::kInt0));
  uint16_t exec_ax = m.Word(psp, area::kExecAx);
  uint16_t exec_flags = m.Word(psp, area::kExecFlags);
  // This overwrites the area, so the vector and the EXEC results had to be read first.
  std::memcpy(m.At(psp, area::kDoorStack), e.PspCopy, sizeof e.PspCopy);
  if (exec_flags & Registers::kCarry) return uint16_t(kExecDosFailed + (exec_ax & 0xFF));
  r = Registers();
  r.AX = 0x4D00;
  DosCall(r);
  return r.AX;
}

}  // namespace kit
