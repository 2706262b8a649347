// Conventional memory under DOS's chain of memory control blocks, and the
// door's own program: PSP, environment block and program block (with the
// kit's globals and heap inside it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

constexpr uint16_t kFirstMcbSeg = 0x0800;
constexpr uint16_t kTopOfMemorySeg = 0xA000;  // 640 KiB
// The program block: PSP, the program's code, then the globals area, then
// the heap. The code's room holds no data: a swapping executor builds its
// resident part over the PSP and the code (the first 0x580 bytes).
constexpr uint32_t kCodeBytes = 0x480;
constexpr uint32_t kGlobalsBytes = 0x10000;
constexpr uint32_t kHeapBytes = 0x30000;

struct Mcb {
  uint16_t seg;    // of the MCB itself; the block starts at seg + 1
  char kind;       // 'M' or 'Z' (last)
  uint16_t owner;  // PSP of the owner, 0 when free
  uint16_t paragraphs;
};

// DOS memory services (also int 21h 48h, 49h, 4Ah): segment of the block, or 0
// with `error` set; `largest` gets the largest free block on failure.
uint16_t DosAllocate(uint16_t paragraphs, uint16_t& error, uint16_t& largest);
uint16_t DosFree(uint16_t block_seg);                                            // error code or 0
uint16_t DosResize(uint16_t block_seg, uint16_t paragraphs, uint16_t& largest);  // error or 0
std::vector<Mcb> WalkMcbChain();

// Builds the chain and the door's program from the host's command line and
// environment (DOORPC_ settings are not passed to DOS).
void BuildDosMemory(int argc, char** argv, char** envp);
uint16_t PspSeg();
uint16_t EnvSeg();
uint16_t CurrentPsp();
void SetCurrentPsp(uint16_t psp);

// Counts the builds of the program; globals placed in an earlier build are gone.
namespace dos_state {
inline uint32_t generation = 0;  // see ProgramGeneration
}  // namespace dos_state
inline uint32_t ProgramGeneration() {
  return dos_state::generation;  // asked at every use of a program global
}

// Room for a global record in the program block (the linker's job on a PC).
void* ReserveGlobal(size_t size, size_t align = 16);
// The program's heap, inside the program block. Nil when there is no room.
void* HeapAlloc(size_t size);
void HeapFree(void* p, size_t size);
size_t MemAvail();
size_t MaxAvail();

// The command line as the runtime parses it from the PSP's command tail.
int ParamCount();
std::string ParamStr(int index);
// The environment block as NAME=VALUE strings.
std::vector<std::string> DosEnvironment();
std::string GetEnv(const std::string& name);  // case-insensitive name, "" if unset

}  // namespace pc
