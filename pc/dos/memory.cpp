/*
 * Keeps two allocators over the emulated memory. DOS blocks are a chain of headers stored in that
 * memory itself, so a program that walks or edits the chain sees the real state; globals and heap
 * live inside the door's program block, and their bookkeeping stays on the host in one
 * ProgramLayout. BuildDosMemory must run before the rest: it lays out environment, program and
 * free block, then registers the int 21h handlers, which call the same functions as host code. The
 * parameter and environment readers parse the PSP and environment block in emulated memory, not
 * the host's argv or envp.
 */
#include "pc/dos/memory.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "pc/core/memory.h"
#include "pc/dos/dos.h"

namespace pc {
namespace {

// psp stays the door's own program, while current_psp moves with functions 50h and SetCurrentPsp
// and decides who owns newly allocated blocks.
struct ProgramLayout {
  uint16_t psp = 0;
  uint16_t env = 0;
  uint16_t current_psp = 0;
  uint32_t globals_used = 0;
  uint32_t heap_start = 0;                 // linear
  // Ordered by address, so a block's neighbours in the map are also its nearest free neighbours in
  // memory.
  std::map<uint32_t, uint32_t> free_list;  // linear start -> bytes
};

uint32_t& g_generation = dos_state::generation;
uint8_t g_strategy = 0;

// The object is never deleted, so it stays usable by code that runs during static destruction.
ProgramLayout& Layout() {
  static auto* layout = new ProgramLayout();
  return *layout;
}

// The kind byte is returned unchecked; a caller must test for 'M' or 'Z' before it relies on the
// other fields.
Mcb ReadMcb(uint16_t seg) {
  Memory& m = Mem();
  return Mcb{seg, char(m.Byte(seg, 0)), m.Word(seg, 1), m.Word(seg, 3)};
}

void WriteMcb(uint16_t seg, char kind, uint16_t owner, uint16_t paragraphs,
              const char* name = nullptr) {
  Memory& m = Mem();
  m.SetByte(seg, 0, uint8_t(kind));
  m.SetWord(seg, 1, owner);
  m.SetWord(seg, 3, paragraphs);
  if (name) {
    // The name field is padded with zeros and has no terminator when all 8 bytes are used. Without
    // a name, the old bytes stay.
    std::memset(m.At(seg, 8), 0, 8);
    std::memcpy(m.At(seg, 8), name, std::min<size_t>(8, std::strlen(name)));
  }
}

// Merges each free block with the free blocks after it.
void Coalesce() {
  uint16_t seg = kFirstMcbSeg;
  for (;;) {
    Mcb b = ReadMcb(seg);
    if (b.kind != 'M') break;
    uint16_t next = uint16_t(seg + b.paragraphs + 1);
    Mcb n = ReadMcb(next);
    if (b.owner == 0 && n.owner == 0 && (n.kind == 'M' || n.kind == 'Z')) {
      // The second header becomes usable space, hence the + 1: free blocks of 10 and 20 paragraphs
      // make one of 31. Taking n.kind passes a 'Z' on to the merged block, and staying on the same
      // segment lets a longer run collapse into it.
      WriteMcb(seg, n.kind, 0, uint16_t(b.paragraphs + n.paragraphs + 1));
      continue;
    }
    seg = next;
  }
}

// Walks the chain instead of trusting the header below the segment, so that free and resize do not
// rewrite arbitrary memory for a bad segment.
bool IsBlock(uint16_t block_seg) {
  for (const Mcb& b : WalkMcbChain())
    if (b.seg + 1 == block_seg) return true;
  return false;
}

std::vector<std::string> SplitTail(const std::string& tail) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && uint8_t(tail[i]) <= ' ') ++i;
    size_t start = i;
    while (i < tail.size() && uint8_t(tail[i]) > ' ') ++i;
    if (i > start) words.push_back(tail.substr(start, i - start));
  }
  return words;
}

std::string CommandTail() {
  Memory& m = Mem();
  uint16_t psp = Layout().psp;
  // The length byte lies in memory the program can change, so it is capped to keep the read inside
  // the 256-byte PSP.
  uint8_t len = std::min<uint8_t>(m.Byte(psp, 0x80), 126);
  return std::string(reinterpret_cast<const char*>(m.At(psp, 0x81)), len);
}

}  // namespace

std::vector<Mcb> WalkMcbChain() {
  std::vector<Mcb> chain;
  uint16_t seg = kFirstMcbSeg;
  // The bound ends the walk even when overwritten headers form a loop.
  for (int guard = 0; guard < 4096; ++guard) {
    Mcb b = ReadMcb(seg);
    if (b.kind != 'M' && b.kind != 'Z') break;
    chain.push_back(b);
    if (b.kind == 'Z') break;
    seg = uint16_t(seg + b.paragraphs + 1);
  }
  return chain;
}

// On failure the search has seen every free block in the chain, so `largest` is exact; on success
// under first fit it covers only the blocks up to the pick. Asking for FFFFh paragraphs is
// therefore a way to query the largest block.
uint16_t DosAllocate(uint16_t paragraphs, uint16_t& error, uint16_t& largest) {
  largest = 0;
  error = 0;
  // The allocation strategy of 58h: first fit, best fit or last fit.
  const Mcb* pick = nullptr;
  std::vector<Mcb> chain = WalkMcbChain();
  for (const Mcb& b : chain) {
    if (b.owner != 0) continue;
    largest = std::max(largest, b.paragraphs);
    if (b.paragraphs < paragraphs) continue;
    // Best fit replaces the pick only for a strictly smaller block, so the lower address wins a
    // tie. Last fit replaces it at each fitting block.
    if (!pick || (g_strategy == 1 && b.paragraphs < pick->paragraphs) || g_strategy == 2) pick = &b;
    if (g_strategy == 0) break;
  }
  if (!pick) {
    error = dos_error::kInsufficientMemory;
    return 0;
  }
  const Mcb& b = *pick;
  if (b.paragraphs == paragraphs) {
    WriteMcb(b.seg, b.kind, CurrentPsp(), paragraphs);
    return uint16_t(b.seg + 1);
  }
  if (g_strategy == 2) {  // the top of the block
    // With 100 free paragraphs at header S and 40 wanted, the new header goes to S + 60 and the
    // free part keeps 59, one paragraph being spent on the header. The upper part inherits the
    // kind, since it may now end the chain.
    auto at = uint16_t(b.seg + b.paragraphs - paragraphs);
    WriteMcb(at, b.kind, CurrentPsp(), paragraphs);
    WriteMcb(b.seg, 'M', 0, uint16_t(b.paragraphs - paragraphs - 1));
    return uint16_t(at + 1);
  }
  // The same split from the bottom: 40 of 100 leaves a free header at S + 41 with 59 paragraphs. A
  // remainder of one paragraph becomes a free block of size 0.
  uint16_t rest = uint16_t(b.seg + 1 + paragraphs);
  WriteMcb(rest, b.kind, 0, uint16_t(b.paragraphs - paragraphs - 1));
  WriteMcb(b.seg, 'M', CurrentPsp(), paragraphs);
  return uint16_t(b.seg + 1);
}

uint16_t DosFree(uint16_t block_seg) {
  if (!IsBlock(block_seg)) return dos_error::kInvalidBlock;
  Mcb b = ReadMcb(uint16_t(block_seg - 1));
  WriteMcb(b.seg, b.kind, 0, b.paragraphs);
  Coalesce();
  return 0;
}

uint16_t DosResize(uint16_t block_seg, uint16_t paragraphs, uint16_t& largest) {
  if (!IsBlock(block_seg)) return dos_error::kInvalidBlock;
  // Joins free neighbours first, so looking at the single block after this one is enough to know
  // the room for growth.
  Coalesce();
  Mcb b = ReadMcb(uint16_t(block_seg - 1));
  if (paragraphs <= b.paragraphs) {
    if (paragraphs < b.paragraphs) {
      // The tail's first paragraph becomes its header. The later Coalesce joins the tail to a free
      // block that follows it.
      uint16_t rest = uint16_t(block_seg + paragraphs);
      WriteMcb(rest, b.kind, 0, uint16_t(b.paragraphs - paragraphs - 1));
      WriteMcb(b.seg, 'M', b.owner, paragraphs);
      Coalesce();
    }
    return 0;
  }
  uint32_t room = b.paragraphs;
  char kind = b.kind;
  if (b.kind == 'M') {
    Mcb n = ReadMcb(uint16_t(block_seg + b.paragraphs));
    if (n.owner == 0) {
      // Growing over the neighbour also gains its header paragraph.
      room += uint32_t(n.paragraphs) + 1;
      kind = n.kind;
    }
  }
  // The block keeps its old size on failure; `largest` is the size it could grow to in place, as
  // blocks are never moved.
  if (room < paragraphs) {
    largest = uint16_t(room);
    return dos_error::kInsufficientMemory;
  }
  if (room > paragraphs) {
    WriteMcb(uint16_t(block_seg + paragraphs), kind, 0, uint16_t(room - paragraphs - 1));
    WriteMcb(b.seg, 'M', b.owner, paragraphs);
  } else {
    // The neighbour is swallowed whole, so its kind moves here; otherwise a final 'Z' would be
    // lost and the chain would run on.
    WriteMcb(b.seg, kind, b.owner, paragraphs);
  }
  return 0;
}

void BuildDosMemory(int argc, char** argv, char** envp) {
  ProgramLayout& L = Layout();
  Memory& m = Mem();
  L = ProgramLayout();
  // A nonzero count also tells ReserveGlobal that a program has been built.
  ++g_generation;

  // Environment block: the host's variables, then the program's own path.
  std::string env;
  bool comspec = false;
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, "COMSPEC=", 8) == 0) comspec = true;
  // DOS's command processor lives on the machine's drive Z:.
  if (!comspec) env += std::string("COMSPEC=Z:\\COMMAND.COM") + '\0';
  for (char** e = envp; e && *e; ++e) {
    if (std::strncmp(*e, "DOORPC_", 7) == 0) continue;
    std::string var = *e;
    // A variable that does not fit is skipped whole, and shorter ones after it may still go in.
    // The cap leaves room for the program path.
    if (env.size() + var.size() + 1 > 0x7000) continue;  // DOS caps the block at 32 KiB
    env += var;
    env.push_back('\0');
  }
  // This zero ends the variable list, directly after the last variable's own zero; the word 1 and
  // the program path follow. ParamStr(0) depends on this exact layout.
  env.push_back('\0');
  env.push_back('\1');
  env.push_back('\0');
  std::string path = "C:";
  for (char c : std::string(argc > 0 && argv[0] ? argv[0] : "DOOR"))
    path.push_back(c == '/' ? '\\' : c);
  env += path;
  env.push_back('\0');
  auto env_paragraphs = uint16_t((env.size() + 15) / 16);

  uint16_t env_mcb = kFirstMcbSeg;
  L.env = uint16_t(env_mcb + 1);
  uint16_t prog_mcb = uint16_t(L.env + env_paragraphs);
  L.psp = uint16_t(prog_mcb + 1);
  L.current_psp = L.psp;
  auto prog_paragraphs = uint16_t((0x100 + kCodeBytes + kGlobalsBytes + kHeapBytes) / 16);
  uint16_t free_mcb = uint16_t(L.psp + prog_paragraphs);

  WriteMcb(env_mcb, 'M', L.psp, env_paragraphs, nullptr);
  std::memset(m.At(L.env, 0), 0, size_t(env_paragraphs) * 16);
  std::memcpy(m.At(L.env, 0), env.data(), env.size());
  WriteMcb(prog_mcb, 'M', L.psp, prog_paragraphs, "DOOR");
  // The last block ends just below kTopOfMemorySeg; the 1 taken off is its own header.
  WriteMcb(free_mcb, 'Z', 0, uint16_t(kTopOfMemorySeg - free_mcb - 1));
  std::memset(m.At(L.psp, 0), 0, 0x100);

  // PSP: INT 20h, top of memory, environment, command tail.
  m.SetByte(L.psp, 0, 0xCD);
  m.SetByte(L.psp, 1, 0x20);
  m.SetWord(L.psp, 2, kTopOfMemorySeg);
  m.SetWord(L.psp, 0x2C, L.env);
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail.push_back(' ');
    tail += argv[i];
  }
  // With 126 characters the closing carriage return lands at 81h + 126 = FFh, the last byte of the
  // PSP.
  if (tail.size() > 126) tail.resize(126);
  m.SetByte(L.psp, 0x80, uint8_t(tail.size()));
  std::memcpy(m.At(L.psp, 0x81), tail.data(), tail.size());
  m.SetByte(L.psp, uint16_t(0x81 + tail.size()), 0x0D);

  L.globals_used = 0;
  L.heap_start = FarPtr(L.psp, 0).Linear() + 0x100 + kCodeBytes + kGlobalsBytes;
  // The heap starts as a single free range.
  L.free_list[L.heap_start] = kHeapBytes;

  RegisterDosFunction(0x48, [](Registers& r) {
    uint16_t error, largest;
    uint16_t seg = DosAllocate(r.BX, error, largest);
    if (seg) {
      r.AX = seg;
      DosOk(r);
    } else {
      r.BX = largest;
      DosFail(r, error);
    }
  });
  RegisterDosFunction(0x49, [](Registers& r) {
    uint16_t error = DosFree(r.ES);
    if (error)
      DosFail(r, error);
    else
      DosOk(r);
  });
  RegisterDosFunction(0x4A, [](Registers& r) {
    uint16_t largest = 0;
    uint16_t error = DosResize(r.ES, r.BX, largest);
    if (error) {
      r.BX = largest;
      DosFail(r, error);
    } else {
      DosOk(r);
    }
  });
  g_strategy = 0;
  RegisterDosFunction(0x58, [](Registers& r) {
    if (r.AL() == 0) {
      r.AX = g_strategy;
      DosOk(r);
    } else if (r.AL() == 1 && (r.BX & 0xFF) <= 2) {
      g_strategy = uint8_t(r.BX);
      DosOk(r);
    } else {
      DosFail(r, dos_error::kInvalidFunction);
    }
  });
  RegisterDosFunction(0x62, [](Registers& r) { r.BX = CurrentPsp(); });
  RegisterDosFunction(0x50, [](Registers& r) { SetCurrentPsp(r.BX); });
  RegisterDosFunction(0x51, [](Registers& r) { r.BX = CurrentPsp(); });
  // List of lists: the word before ES:BX is the first MCB's segment.
  constexpr uint16_t kListSeg = 0x0070, kListOfs = 0x0026;
  // Programs read this word at ES:BX - 2 to find the chain, so it must agree with the address
  // function 52h returns.
  m.SetWord(kListSeg, kListOfs - 2, kFirstMcbSeg);
  RegisterDosFunction(0x52, [](Registers& r) {
    r.ES = 0x0070;
    r.BX = 0x0026;
  });
}

uint16_t PspSeg() {
  return Layout().psp;
}
uint16_t EnvSeg() {
  return Layout().env;
}
uint16_t CurrentPsp() {
  return Layout().current_psp;
}
void SetCurrentPsp(uint16_t psp) {
  Layout().current_psp = psp;
}

// Space is only handed out upwards and never given back; a new build starts the area afresh.
// Builds an empty program when a global is needed before the machine is set up.
void* ReserveGlobal(size_t size, size_t align) {
  if (g_generation == 0) BuildDosMemory(0, nullptr, nullptr);
  ProgramLayout& L = Layout();
  uint32_t base = FarPtr(L.psp, 0).Linear() + 0x100 + kCodeBytes;
  // Rounds the linear address, not the offset, up to the alignment, as the area's start need not
  // be aligned itself.
  uint32_t at = uint32_t((base + L.globals_used + align - 1) / align * align);
  if (at + size > base + kGlobalsBytes) return nullptr;
  L.globals_used = uint32_t(at + size - base);
  return Mem().At(at);
}

void* HeapAlloc(size_t size) {
  ProgramLayout& L = Layout();
  // Sizes are rounded up to 8, so 13 takes 16 and 0 takes 8. HeapFree repeats this sum, so it must
  // be given the size that was asked for.
  uint32_t want = uint32_t((std::max<size_t>(size, 1) + 7) & ~size_t(7));
  for (auto it = L.free_list.begin(); it != L.free_list.end(); ++it) {
    if (it->second < want) continue;
    uint32_t at = it->first;
    uint32_t left = it->second - want;
    // First fit by address: the block's low end is handed out and the remainder goes back under
    // its new start.
    L.free_list.erase(it);
    if (left) L.free_list[at + want] = left;
    return Mem().At(at);
  }
  return nullptr;
}

void HeapFree(void* p, size_t size) {
  if (!p) return;
  ProgramLayout& L = Layout();
  auto at = uint32_t(static_cast<uint8_t*>(p) - Mem().Base());
  uint32_t bytes = uint32_t((std::max<size_t>(size, 1) + 7) & ~size_t(7));
  auto [it, inserted] = L.free_list.emplace(at, bytes);
  if (!inserted) return;  // freed twice
  // Joins the following range first, then the preceding one, so a block freed between two free
  // ranges leaves a single entry.
  auto next = std::next(it);
  if (next != L.free_list.end() && it->first + it->second == next->first) {
    it->second += next->second;
    L.free_list.erase(next);
  }
  if (it != L.free_list.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      L.free_list.erase(it);
    }
  }
}

size_t MemAvail() {
  size_t total = 0;
  for (auto& [at, bytes] : Layout().free_list) total += bytes;
  return total;
}

// The largest single request that can succeed; MemAvail may be higher when the heap is fragmented.
size_t MaxAvail() {
  size_t best = 0;
  for (auto& [at, bytes] : Layout().free_list) best = std::max<size_t>(best, bytes);
  return best;
}

// Words are split at blanks, so a host argument containing a space counts as two or more, and text
// cut from the tail is not counted.
int ParamCount() {
  return int(SplitTail(CommandTail()).size());
}

std::string ParamStr(int index) {
  if (index == 0) {
    // The program's path follows the double zero and a word count.
    Memory& m = Mem();
    uint16_t seg = Layout().env;
    uint16_t ofs = 0;
    while (ofs < 0x7FF0 && !(m.Byte(seg, ofs) == 0 && m.Byte(seg, uint16_t(ofs + 1)) == 0)) ++ofs;
    // ofs is at the first of the two zeros, so 4 skips both of them and the count word.
    return ReadAsciiz(FarPtr(seg, uint16_t(ofs + 4)), 80);
  }
  std::vector<std::string> words = SplitTail(CommandTail());
  if (index < 1 || size_t(index) > words.size()) return "";
  return words[size_t(index - 1)];
}

std::vector<std::string> DosEnvironment() {
  std::vector<std::string> vars;
  Memory& m = Mem();
  uint16_t seg = Layout().env;
  uint16_t ofs = 0;
  // An empty string, meaning a zero where a name would start, ends the list; the offset limit
  // stops a block that lacks one.
  while (ofs < 0x7FF0 && m.Byte(seg, ofs) != 0) {
    std::string v = ReadAsciiz(FarPtr(seg, ofs), 0x8000);
    vars.push_back(v);
    ofs = uint16_t(ofs + v.size() + 1);
  }
  return vars;
}

std::string GetEnv(const std::string& name) {
  for (const std::string& v : DosEnvironment()) {
    size_t eq = v.find('=');
    // Comparing the position of '=' with the name's length keeps PATH from matching PATHEXT. The
    // first match wins, and the value may itself contain '='.
    if (eq == std::string::npos || eq != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < eq; ++i)
      if (std::toupper(uint8_t(v[i])) != std::toupper(uint8_t(name[i]))) same = false;
    if (same) return v.substr(eq + 1);
  }
  return "";
}

}  // namespace pc
