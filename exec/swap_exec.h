// The swapping executor: RunProgram runs a program, a batch file or the
// command processor as a child of the door, with the door's memory moved out
// to expanded memory, extended memory or a swap file first, so that the child
// finds nearly all conventional memory free. Only the first 88 paragraphs of
// the door (its PSP and the resident area of resident_stub.h) stay behind.
#pragma once
#include <cstdint>

#include "exec/environment.h"
#include "exec/exec_state.h"
#include "exec/redirections.h"
#include "support/text.h"

namespace kit {

// SwapMethod bits.
constexpr uint16_t kSwapEms = 0x0001, kSwapXms = 0x0002, kSwapFile = 0x0004, kSwapXmsFirst = 0x0010,
                   kSwapHidden = 0x0040, kSwapUniqueName = 0x0080, kSwapNoExtend = 0x0100,
                   kSwapNoExtendRemote = 0x0200, kSwapNoEnvBlock = 0x4000;
// The method of the kit's shell: EMS, then XMS, then a file not pre-extended
// on network drives.
constexpr uint16_t kShellSwapMethod = 0x0207;

// RunMode: chain (the door ends with the child's code), run without swapping.
constexpr int32_t kRunChain = -1, kRunInPlace = 0;

// Results besides the child's return code.
constexpr uint16_t kExecNoSwapSpace = 0x0101, kExecStubTooLow = 0x0102, kExecNotFound = 0x0200,
                   kExecNoShell = 0x0207, kExecDosFailed = 0x0300, kExecNoEnvMemory = 0x0400,
                   kExecChainBroken = 0x0501, kExecWriteFailed = 0x0502, kExecRedirection = 0x0600;

// The resident part keeps 88 paragraphs: the PSP and the resident area.
constexpr uint16_t kResidentParagraphs = 88;

uint16_t RunProgram(const Text& Program, const Text& Params, uint16_t SwapMethod,
                    uint16_t NeededMemory, bool UseEnvironmentCopy);

// The swap space for `Flags` (SwapMethod bits): 1, 2, 4, or -1 (none), -2
// (the resident code lies too low). `FileName` is the swap directory (with
// kSwapUniqueName) or the file's full name.
int PrepareSwap(int32_t Flags, const ShortString<81>& FileName);
// Writes the swap image: 0, kExecChainBroken or kExecWriteFailed.
uint16_t SwapOut();
// The descriptor of the door's own block: from the 89th paragraph on.
void DescribeOwnBlock(BlockDescriptor& D, const SwapState& S);
// Gives the swap space of `State` back: EMS pages, the XMS block, the file.
void ReleaseSwapSpace(const SwapState& State);
// The DOS 2 name of the swap file in `Dir`: VARNOK.SWP, changed while a file
// of that name exists.
ShortString<81> Dos2SwapName(const ShortString<81>& Dir);

}  // namespace kit
