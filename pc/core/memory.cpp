#include "pc/core/memory.h"

namespace pc {

FarPtr Memory::FarOf(const void* p) const {
  auto linear = uint32_t(static_cast<const uint8_t*>(p) - bytes_);
  return FarPtr(uint16_t(linear >> 4), uint16_t(linear & 0xF));
}

Memory& Mem() {
  static Memory* memory = new Memory();  // lives for the whole process, like the hardware
  return *memory;
}

}  // namespace pc
