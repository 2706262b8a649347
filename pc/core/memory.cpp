#include "pc/core/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace pc {

Memory::Memory() {
  void* p = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();  // no machine without its memory
  bytes_ = static_cast<uint8_t*>(p);
}

void Memory::Clear() {
  // Private anonymous pages given back read as zero again.
  if (madvise(bytes_, kMemorySize, MADV_DONTNEED) != 0) std::memset(bytes_, 0, kMemorySize);
}

FarPtr Memory::FarOf(const void* p) const {
  auto linear = uint32_t(static_cast<const uint8_t*>(p) - bytes_);
  return FarPtr(uint16_t(linear >> 4), uint16_t(linear & 0xF));
}

Memory& Mem() {
  static Memory* memory = new Memory();
  return *memory;
}

}  // namespace pc
