// The second half of RunProgram: the first 88 paragraphs of the door (its
// PSP and what follows) become the resident area, whose code shrinks the
// door's block, frees its other blocks, runs the child through DOS and reads
// the door back from the swap image before it returns into the door.
#pragma once
#include <cstdint>

#include "exec/environment.h"
#include "exec/redirections.h"
#include "pc/core/memory.h"
#include "support/text.h"

namespace kit {

// The resident area, as offsets from the door's PSP.
namespace area {
constexpr uint16_t kHandleTable = 0x018, kEnvSeg = 0x02C, kHandleCount = 0x032,
                   kHandleTableAt = 0x034, kDoorStack = 0x05C, kFcb1 = 0x060, kFcb2 = 0x070,
                   kOwnTail = 0x080, kExecBlock = 0x082, kStubStack = 0x090, kInt0 = 0x092,
                   kSavedTable = 0x096, kSavedCount = 0x0AA, kSavedTableAt = 0x0AC,
                   kHeldEntries = 0x0B0, kDuplicates = 0x0B6, kProgram = 0x0BC, kTail = 0x10E,
                   kStackTop = 0x28E, kSwapState = 0x28F, kDescriptor = 0x2F3, kMoveRecord = 0x303,
                   kExecAx = 0x313, kExecFlags = 0x315, kReclaimAt = 0x317, kReclaim = 0x31A,
                   kDivideHandler = 0x405, kEntry = 0x406, kSwapIn = 0x4D0, kEnd = 0x580;
}

// ExecWithSwap's flags: the RunMode (kRunChain, kRunInPlace) or the positive
// SwapMethod flags; the environment block may be empty.
uint16_t ExecWithSwap(int32_t Flags, const Text& Program, const Text& Params,
                      const EnvironmentBlock& Env, const RedirectionNames& Names);

// A standard handle onto a redirection file, the old one kept in `Slot`:
// 0 or DOS's error code.
uint16_t RedirectHandle(const char* Name, uint16_t Handle, uint16_t& Slot);

// True when the code copied into the resident area does not lie inside it.
bool StubCodeAboveArea(uint16_t Psp);

// The resident code, in the machine's ROM of host functions: the stub's
// entry, SwapIn and ReclaimBlock, reached through far jumps in the area.
struct ResidentCode {
  pc::FarPtr Entry, SwapIn, Reclaim;
};
const ResidentCode& ResidentCodeAddresses();
// A far jump (EAh) to `Target` at `At` in the area, and where one leads
// (nil when there is none).
void FarJumpTo(uint16_t Psp, uint16_t At, pc::FarPtr Target);
pc::FarPtr FarJumpAt(uint16_t Psp, uint16_t At);
// Each standard handle below `Upto` that was redirected gets its old handle
// back, and the duplicate that kept it is closed.
void UndoRedirections(uint16_t Psp, uint16_t Upto);

}  // namespace kit
