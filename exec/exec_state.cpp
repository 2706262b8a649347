/*
 * Carries the executor's calls to DOS: a clear carry flag means success, and names travel through
 * Scratch.
 */
#include "exec/exec_state.h"

#include <algorithm>
#include <cstring>

#include "pc/runtime/program_global.h"

namespace kit {

ExecutorState& Executor() {
  return pc::ProgramGlobal<ExecutorState>();
}

bool DosCall(pc::Registers& r) {
  pc::Intr(0x21, r);
  return !r.Carry();
}

void ScratchName(pc::Registers& r, std::string_view text) {
  ExecutorState& e = Executor();
  size_t n = std::min(text.size(), sizeof e.Scratch - 1);
  // The text may already lie in Scratch; one too long is cut.
  std::memmove(e.Scratch, text.data(), n);
  e.Scratch[n] = 0;
  pc::FarPtr p = pc::Mem().FarOf(e.Scratch);
  r.DS = p.Seg;
  r.DX = p.Ofs;
}

}  // namespace kit
