// SwapOut: the door's own block from its 89th paragraph on, then every other
// block of the door with its descriptor in front, from its MCB on.
#include "exec/swap_exec.h"
#include "exec/swap_image.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace kit {
namespace {

using pc::Mem;

// The next block of the door from `cursor` on (which moves past it), or 0
// when the chain ends first.
uint16_t NextDoorBlock(uint16_t& cursor, uint16_t psp, const SwapState& s) {
  for (uint16_t mcb = cursor;; mcb = uint16_t(mcb + Mem().Word(mcb, 3) + 1)) {
    if (Mem().Word(mcb, 1) == psp && mcb != s.OwnMcb && mcb != s.KeepMcb) {
      cursor = uint16_t(mcb + Mem().Word(mcb, 3) + 1);
      return mcb;
    }
    if (Mem().Byte(mcb, 0) != 'M') return 0;
  }
}

}  // namespace

void DescribeOwnBlock(BlockDescriptor& D, const SwapState& S) {
  D = BlockDescriptor{};
  D.McbSeg = S.OwnMcb;
  D.Size = Mem().Word(S.OwnMcb, 3);
  D.Offset = 0x0590;
  D.Paragraphs = uint16_t(D.Size - kResidentParagraphs);
  D.Following = S.OtherBlocks;
}

uint16_t SwapOut() {
  ExecutorState& e = Executor();
  SwapState& s = e.Swap;
  uint16_t psp = uint16_t(s.OwnMcb + 1);
  DescribeOwnBlock(e.OwnBlock, s);
  SwapImageStream image(s, Mem().FarOf(e.MoveRecord));
  BlockDescriptor current = e.OwnBlock;
  uint16_t cursor = s.WalkStart;
  for (;;) {
    if (current.Following > 0) {
      uint16_t mcb = NextDoorBlock(cursor, psp, s);
      if (!mcb) {
        ReleaseSwapSpace(s);
        return kExecChainBroken;
      }
      e.NextBlock = BlockDescriptor{};
      e.NextBlock.McbSeg = mcb;
      e.NextBlock.Size = Mem().Word(mcb, 3);
      e.NextBlock.Offset = 0;
      e.NextBlock.Paragraphs = uint16_t(e.NextBlock.Size + 1);
      e.NextBlock.Following = uint16_t(current.Following - 1);
    }
    pc::FarPtr from(uint16_t(current.McbSeg + current.Offset / 16), 0);
    bool ok = image.Write(from, current.Paragraphs);
    if (ok && current.Following > 0) ok = image.Write(Mem().FarOf(&e.NextBlock), 1);
    if (!ok) {
      ReleaseSwapSpace(s);
      return kExecWriteFailed;
    }
    if (current.Following == 0) break;
    current = e.NextBlock;
  }
  pc::Registers r;
  if (s.Target == kTargetFile) {
    r.AX = 0x3E00;
    r.BX = s.Handle;
    s.Handle = 0xFFFF;
    if (!DosCall(r)) {
      ReleaseSwapSpace(s);
      return kExecWriteFailed;
    }
  } else if (s.Target == kTargetEms) {
    r.AX = 0x4400;
    r.BX = 0xFFFF;
    r.DX = s.Handle;
    pc::Intr(0x67, r);
  }
  return 0;
}

}  // namespace kit
