// The swap image as a stream of paragraphs in the swap space, read or
// written from the start: EMS pages through physical page 0 of the frame,
// one XMS move per piece, file reads and writes of at most 32 KiB (a last
// piece of up to 0x8FF paragraphs in one). Used by SwapOut in the door and
// by SwapIn in the resident area, so it keeps nothing in the door's memory.
#pragma once
#include <cstdint>

#include "exec/exec_state.h"
#include "pc/core/memory.h"

namespace kit {

class SwapImageStream {
 public:
  // `MoveRecord`: 16 bytes of machine memory for the XMS moves.
  SwapImageStream(const SwapState& State, pc::FarPtr MoveRecord);
  // Memory at `At` to the image (or back): false when the map, move, write
  // or read fails or comes up short.
  bool Write(pc::FarPtr At, uint32_t Paragraphs) { return Transfer(At, Paragraphs, true); }
  bool Read(pc::FarPtr At, uint32_t Paragraphs) { return Transfer(At, Paragraphs, false); }

 private:
  bool Transfer(pc::FarPtr At, uint32_t Paragraphs, bool ToImage);
  uint8_t target_;
  uint16_t handle_;
  uint16_t frame_;
  pc::FarPtr xms_entry_;
  pc::FarPtr move_record_;
  int32_t ems_page_ = -1;
  uint32_t ems_offset_ = 1024;  // paragraphs used of the mapped page
  uint32_t xms_offset_ = 0;
};

}  // namespace kit
