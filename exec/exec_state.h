// The executor's global record, in the door's program block with the other
// kit globals, so that it travels in the swapped image like them.
#pragma once
#include <cstdint>

#include "pc/core/cpu.h"
#include "support/text.h"

namespace kit {

using PreExecHookFn = uint16_t (*)(int16_t Kind, uint16_t Flags, const Text& Program,
                                   const Text& Params);

// SwapTarget values.
constexpr uint8_t kTargetNone = 0, kTargetEms = 1, kTargetXms = 2, kTargetFile = 4,
                  kTargetTooLow = 0xFE, kTargetChain = 0xFF;

#pragma pack(push, 1)
// The 100-byte record PrepareSwap fills; copied unchanged into the resident area.
struct SwapState {
  pc::FarPtr XmsEntry;
  uint16_t WalkStart;
  uint16_t OwnMcb;
  uint16_t EnvMcb;
  uint16_t KeepMcb;
  uint16_t EmsFrame;
  uint16_t Handle;
  uint16_t OtherBlocks;
  uint8_t Target;
  char SwapFile[81];
};
static_assert(sizeof(SwapState) == 100);

// One swapped block (16 bytes).
struct BlockDescriptor {
  uint16_t McbSeg;
  uint16_t Size;
  uint16_t Offset;
  uint16_t Paragraphs;
  uint16_t Following;
  uint8_t Zero[6];
};
static_assert(sizeof(BlockDescriptor) == 16);
#pragma pack(pop)

struct ExecutorState {
  // The environment copy: EnvCount slots, each nil or a length-prefixed
  // text in a heap block of its length plus one.
  int16_t EnvCount = 0;
  uint8_t** EnvTable = nullptr;
  Text CommandProcessorPath;
  Text CommandProcessorOptions;
  PreExecHookFn PreExecHook = nullptr;
  // Outputs of AnalysePath, overwritten by each call.
  ShortString<2> PathDrive;
  ShortString<66> PathDir;
  ShortString<8> PathName;
  ShortString<4> PathExt;
  SwapState Swap{};
  BlockDescriptor OwnBlock{};
  BlockDescriptor NextBlock{};
  // The PSP's bytes 5Ch..57Fh, kept while the resident area stands there.
  uint8_t PspCopy[0x580 - 0x5C] = {};
  // Where the executor's DOS calls take their names and found entries.
  char Scratch[256] = {};
  uint8_t Dta[64] = {};
  uint8_t MoveRecord[16] = {};  // extended-memory moves of SwapOut
  uint8_t CriticalSeen = 0;
};

ExecutorState& Executor();

// int 21h for the executor: `r` in and out; true when carry is clear.
bool DosCall(pc::Registers& r);
// `text` zero-terminated in the scratch area, as DS:DX of a DOS call.
void ScratchName(pc::Registers& r, std::string_view text);

}  // namespace kit
