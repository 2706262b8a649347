// The swap space: obtained in the order of the method, written as the image.
#include <cstring>

#include "exec/command_search.h"
#include "exec/resident_stub.h"
#include "exec/swap_exec.h"
#include "pc/core/memory.h"

namespace kit {
namespace {

using pc::Mem;

uint16_t PspSegment() {
  pc::Registers r;
  r.AX = 0x6200;
  DosCall(r);
  return r.BX;
}

// The driver is recognised by its device name at offset 10 of the segment the INT 67h vector
// points to, so no EMS call is made without one. Allocation comes last: an earlier refusal leaves
// nothing to free.
bool TryEms(SwapState& s, uint32_t total) {
  pc::FarPtr v = pc::GetVector(0x67);
  if (std::memcmp(Mem().At(v.Seg, 10), "EMMXXXX0", 8) != 0) return false;
  pc::Registers r;
  r.AX = 0x4000;
  pc::Intr(0x67, r);
  if (r.AH() != 0) return false;
  r.AX = 0x4600;
  pc::Intr(0x67, r);
  if (r.AH() != 0 || r.AL() < 0x30) return false;
  r.AX = 0x4100;
  pc::Intr(0x67, r);
  if (r.AH() != 0) return false;
  s.EmsFrame = r.BX;
  r.AX = 0x4300;
  // An EMS page is 16 KB, or 1024 paragraphs, and part of a page takes a whole one: 1025
  // paragraphs ask for 2 pages.
  r.BX = uint16_t((total + 1023) / 1024);
  pc::Intr(0x67, r);
  if (r.AH() != 0) return false;
  s.Handle = r.DX;
  s.Target = kTargetEms;
  return true;
}

bool TryXms(SwapState& s, uint32_t total) {
  pc::Registers r;
  r.AX = 0x4300;
  pc::Intr(0x2F, r);
  if (r.AL() != 0x80) return false;
  r.AX = 0x4310;
  pc::Intr(0x2F, r);
  s.XmsEntry = pc::FarPtr(r.ES, r.BX);
  r = pc::Registers();
  r.AX = 0x0900;
  // XMS counts in KB, 64 paragraphs each, rounded up: 65 paragraphs ask for 2 KB.
  r.DX = uint16_t((total + 63) / 64);
  pc::CallFar(s.XmsEntry, r);
  if (r.AX != 1) return false;
  s.Handle = r.DX;
  s.Target = kTargetXms;
  return true;
}

// Closes the swap file when it is still open and deletes it; the name is
// taken where the record lies (the door's data, or the resident area's copy).
void CloseAndDelete(const SwapState& s) {
  pc::Registers r;
  // SwapOut sets the handle to 0xFFFF when it closes the finished file, so only the deletion is
  // left then.
  if (s.Handle != 0xFFFF) {
    r.AX = 0x3E00;
    r.BX = s.Handle;
    DosCall(r);
  }
  r = pc::Registers();
  r.AX = 0x4100;
  pc::FarPtr name = Mem().FarOf(s.SwapFile);
  r.DS = name.Seg;
  r.DX = name.Ofs;
  DosCall(r);
}

// -1 when the file cannot be made or pre-extended.
int TryFile(SwapState& s, int32_t flags, const ShortString<81>& name, uint32_t total) {
  pc::Registers r;
  r.AX = (flags & kSwapUniqueName) ? 0x5A00 : 0x3C00;
  r.CX = (flags & kSwapHidden) ? 0x02 : 0x00;
  ScratchName(r, name.View());
  if (!DosCall(r)) return -1;
  s.Handle = r.AX;
  // DOS completed the name in the scratch area. A name too long for the
  // record could not be deleted afterwards: such a file is not used.
  const char* made = Executor().Scratch;
  size_t length = strnlen(made, sizeof Executor().Scratch);
  if (length >= sizeof s.SwapFile) {
    // CloseAndDelete cannot serve here, as it takes the name from SwapFile, which is not filled
    // yet.
    uint16_t handle = s.Handle;
    r = pc::Registers();
    r.AX = 0x3E00;
    r.BX = handle;
    DosCall(r);
    r = pc::Registers();
    r.AX = 0x4100;
    ScratchName(r, std::string_view(made, length));
    DosCall(r);
    s.Handle = 0xFFFF;
    return -1;
  }
  std::memset(s.SwapFile, 0, sizeof s.SwapFile);
  std::memcpy(s.SwapFile, made, length);
  s.Target = kTargetFile;
  bool extend = !(flags & kSwapNoExtend);
  if (extend && (flags & kSwapNoExtendRemote)) {
    r = pc::Registers();
    r.AX = 0x440A;
    r.BX = s.Handle;
    if (DosCall(r) && (r.DX & 0x8000)) extend = false;
  }
  if (!extend) return kTargetFile;
  // Writing one byte at the last offset makes DOS allocate the whole file now, so a full disk
  // shows before the swap begins: 0x1000 paragraphs give offset 0xFFFF.
  uint32_t last = total * 16 - 1;
  r = pc::Registers();
  r.AX = 0x4200;
  r.BX = s.Handle;
  r.CX = uint16_t(last >> 16);
  r.DX = uint16_t(last);
  bool ok = DosCall(r) && ((uint32_t(r.DX) << 16) | r.AX) == last;
  if (ok) {
    r = pc::Registers();
    r.AX = 0x4000;
    r.BX = s.Handle;
    r.CX = 1;
    ScratchName(r, "");
    // DOS reports a full disk as a short count with no error, so AX is checked too.
    ok = DosCall(r) && r.AX == 1;
  }
  if (ok) {
    r = pc::Registers();
    r.AX = 0x4200;
    r.BX = s.Handle;
    ok = DosCall(r);
  }
  if (!ok) {
    CloseAndDelete(s);
    s.Handle = 0xFFFF;
    s.Target = kTargetNone;
    return -1;
  }
  return kTargetFile;
}

}  // namespace

int PrepareSwap(int32_t Flags, const ShortString<81>& FileName) {
  ExecutorState& e = Executor();
  SwapState& s = e.Swap;
  s = SwapState{};
  s.Handle = 0xFFFF;
  uint16_t psp = PspSegment();
  s.OwnMcb = uint16_t(psp - 1);
  s.EnvMcb = uint16_t(Mem().Word(psp, 0x2C) - 1);
  // 0 stands for no block kept back; otherwise the environment is left out of both the count here
  // and the walk in SwapOut.
  s.KeepMcb = (Flags & kSwapNoEnvBlock) ? s.EnvMcb : 0;
  if (!StubCodeAboveArea(psp)) {
    s.Target = kTargetTooLow;
    return -2;
  }
  pc::Registers r;
  r.AX = 0x5200;
  DosCall(r);
  // The word just before the DOS list of lists holds the segment of the first MCB.
  uint16_t first = Mem().Word(r.ES, uint16_t(r.BX - 2));
  if (Mem().Byte(first, 0) != 'M') first = s.OwnMcb;

  uint32_t total = uint32_t(Mem().Word(s.OwnMcb, 3)) - kResidentParagraphs;
  for (uint16_t mcb = first;; mcb = uint16_t(mcb + Mem().Word(mcb, 3) + 1)) {
    // This test must agree with NextDoorBlock: were more blocks counted here than it finds,
    // SwapOut would end with kExecChainBroken.
    if (Mem().Word(mcb, 1) == psp && mcb != s.OwnMcb && mcb != s.KeepMcb) {
      if (s.OtherBlocks == 0) s.WalkStart = mcb;
      ++s.OtherBlocks;
      // SwapOut writes the block with its MCB, one paragraph more than its size, and a descriptor
      // paragraph in front: a block of 0x20 paragraphs adds 0x22.
      total += uint32_t(Mem().Word(mcb, 3)) + 2;
    }
    if (Mem().Byte(mcb, 0) != 'M') break;
  }

  bool xms_first = Flags & kSwapXmsFirst;
  for (int i = 0; i < 2; ++i) {
    bool ems = (i == 0) != xms_first;
    if (ems && (Flags & kSwapEms) && TryEms(s, total)) return kTargetEms;
    if (!ems && (Flags & kSwapXms) && TryXms(s, total)) return kTargetXms;
  }
  if (Flags & kSwapFile) return TryFile(s, Flags, FileName, total);
  s.Target = kTargetChain;
  return -1;
}

// State stays as it is, handle included, so call this once for each space obtained.
void ReleaseSwapSpace(const SwapState& State) {
  pc::Registers r;
  switch (State.Target) {
    case kTargetEms:
      r.AX = 0x4500;
      r.DX = State.Handle;
      pc::Intr(0x67, r);
      break;
    case kTargetXms:
      r.AX = 0x0A00;
      r.DX = State.Handle;
      pc::CallFar(State.XmsEntry, r);
      break;
    case kTargetFile:
      CloseAndDelete(State);
      break;
    default:
      break;
  }
}

// Dir must be empty or end in a separator, as the file name is appended directly.
ShortString<81> Dos2SwapName(const ShortString<81>& Dir) {
  Text name = Dir + "VARNOK.SWP";
  size_t pos = name.size();  // 1-based, at the last character
  for (int tries = 0; tries < 2048 && FileExists(name); ++tries) {
    // A letter counts up to Z and stays there while the one before it moves on, stepping over the
    // dot: VARNOK.SWP, SWQ to SWZ, then SXZ; after VARNOK.ZZZ comes VARNOL.ZZZ.
    if (uint8_t(name[pos - 1]) >= 'Z') --pos;
    if (pos > Dir.size() && name[pos - 1] == '.') --pos;
    if (pos <= Dir.size()) break;  // only the file's own name changes
    name[pos - 1] = char(name[pos - 1] + 1);
  }
  return ShortString<81>(name.View());
}

}  // namespace kit
