/*
 * Moves paragraphs between memory and a swap image in EMS, XMS or a file. Write and Read share
 * Transfer, which picks the medium by target and carries on where the last transfer stopped. The
 * image must therefore be read in the order it was written, by a new stream that starts at its
 * beginning.
 */
#include "exec/swap_image.h"

#include <algorithm>
#include <cstring>

#include "pc/core/cpu.h"

namespace kit {
namespace {

constexpr uint32_t kPageParagraphs = 1024;
constexpr uint32_t kFilePiece = 0x800, kFileLastPiece = 0x8FF;

// Only the segment moves, so the sum must stay below 10000h.
pc::FarPtr Advance(pc::FarPtr p, uint32_t paragraphs) {
  return pc::FarPtr(uint16_t(p.Seg + paragraphs), p.Ofs);
}

uint32_t AsDword(pc::FarPtr p) {
  return (uint32_t(p.Seg) << 16) | p.Ofs;
}

}  // namespace

SwapImageStream::SwapImageStream(const SwapState& State, pc::FarPtr MoveRecord)
    : target_(State.Target),
      handle_(State.Handle),
      frame_(State.EmsFrame),
      xms_entry_(State.XmsEntry),
      move_record_(MoveRecord) {}

bool SwapImageStream::Transfer(pc::FarPtr At, uint32_t Paragraphs, bool ToImage) {
  pc::Memory& m = pc::Mem();
  switch (target_) {
    case kTargetEms:
      while (Paragraphs > 0) {
        // The initial offset of 1024 makes the first transfer map page 0. From there 1500
        // paragraphs go as 1024 in page 0 and 476 in page 1.
        if (ems_offset_ == kPageParagraphs) {
          pc::Registers r;
          r.AX = 0x4400;
          r.BX = uint16_t(++ems_page_);
          r.DX = handle_;
          pc::Intr(0x67, r);
          if (r.AH() != 0) return false;
          ems_offset_ = 0;
        }
        uint32_t n = std::min(Paragraphs, kPageParagraphs - ems_offset_);
        uint8_t* page = m.At(frame_, uint16_t(ems_offset_ * 16));
        if (ToImage)
          std::memmove(page, m.At(At), n * 16);
        else
          std::memmove(m.At(At), page, n * 16);
        ems_offset_ += n;
        At = Advance(At, n);
        Paragraphs -= n;
      }
      return true;
    case kTargetXms: {
      uint32_t length = Paragraphs * 16;
      uint16_t seg = move_record_.Seg, ofs = move_record_.Ofs;
      m.SetDword(seg, ofs, length);
      // Handle 0 means conventional memory, whose offset field then holds a segment and offset
      // instead of a linear position.
      m.SetWord(seg, uint16_t(ofs + 4), ToImage ? 0 : handle_);
      m.SetDword(seg, uint16_t(ofs + 6), ToImage ? AsDword(At) : xms_offset_);
      m.SetWord(seg, uint16_t(ofs + 10), ToImage ? handle_ : 0);
      m.SetDword(seg, uint16_t(ofs + 12), ToImage ? xms_offset_ : AsDword(At));
      pc::Registers r;
      r.AX = 0x0B00;
      r.DS = seg;
      r.SI = ofs;
      pc::CallFar(xms_entry_, r);
      if (r.AX != 1) return false;
      xms_offset_ += length;
      return true;
    }
    case kTargetFile:
      while (Paragraphs > 0) {
        // A00h paragraphs go as 800h and then 200h, while 8FFh go in one call; their 8FF0h bytes
        // still fit CX.
        uint32_t n = Paragraphs > kFileLastPiece ? kFilePiece : Paragraphs;
        pc::Registers r;
        r.AX = ToImage ? 0x4000 : 0x3F00;
        r.BX = handle_;
        r.CX = uint16_t(n * 16);
        r.DS = At.Seg;
        r.DX = At.Ofs;
        pc::Intr(0x21, r);
        // A full disk can give a short write with carry clear, so the count is compared as well.
        if (r.Carry() || r.AX != uint16_t(n * 16)) return false;
        At = Advance(At, n);
        Paragraphs -= n;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace kit
