// Real-mode address space of the machine: 1 MiB plus the high memory area.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pc {

// segment:offset; linear address = segment * 16 + offset.
struct FarPtr {
  uint16_t Ofs = 0;  // little-endian order, as a far pointer is stored in memory
  uint16_t Seg = 0;
  constexpr FarPtr() = default;
  constexpr FarPtr(uint16_t seg, uint16_t ofs) : Ofs(ofs), Seg(seg) {}
  constexpr uint32_t Linear() const { return (uint32_t(Seg) << 4) + Ofs; }
  constexpr bool IsNil() const { return Seg == 0 && Ofs == 0; }
  constexpr bool operator==(const FarPtr&) const = default;
};
static_assert(sizeof(FarPtr) == 4);

constexpr uint32_t kMemorySize = 0x110000;

// Fixed areas.
constexpr uint16_t kBiosDataSeg = 0x0040;
constexpr uint16_t kColourVideoSeg = 0xB800;
constexpr uint16_t kMonoVideoSeg = 0xB000;
constexpr uint16_t kRomSeg = 0xF000;
constexpr uint16_t kEmsFrameSeg = 0xD000;

// BIOS data area offsets (segment 0040h).
namespace bda {
constexpr uint16_t kComBase = 0x00;      // 4 words: COM1..COM4 base addresses
constexpr uint16_t kShiftFlags = 0x17;   // byte
constexpr uint16_t kShiftFlags2 = 0x18;  // byte
constexpr uint16_t kKbdHead = 0x1A;      // word, offset in segment 0040h
constexpr uint16_t kKbdTail = 0x1C;      // word
constexpr uint16_t kKbdBuffer = 0x1E;    // 16 words
constexpr uint16_t kKbdBufferEnd = 0x3E;
constexpr uint16_t kMemorySizeKb = 0x13;  // word
constexpr uint16_t kVideoMode = 0x49;     // byte
constexpr uint16_t kColumns = 0x4A;       // word
constexpr uint16_t kPageSize = 0x4C;      // word
constexpr uint16_t kPageStart = 0x4E;     // word
constexpr uint16_t kCursorPos = 0x50;     // 8 words: low byte column, high byte row
constexpr uint16_t kCursorShape = 0x60;   // word: low byte end line, high byte start line
constexpr uint16_t kActivePage = 0x62;    // byte
constexpr uint16_t kCrtcPort = 0x63;      // word
constexpr uint16_t kTickCount = 0x6C;     // dword
constexpr uint16_t kMidnight = 0x70;      // byte
constexpr uint16_t kRowsMinusOne = 0x84;  // byte
constexpr uint16_t kCharHeight = 0x85;    // word
constexpr uint16_t kEgaInfo = 0x87;       // byte
constexpr uint16_t kKbdBufStart = 0x80;   // word
constexpr uint16_t kKbdBufEnd = 0x82;     // word
}  // namespace bda

class Memory {
 public:
  uint8_t* At(uint32_t linear) { return bytes_ + (linear % kMemorySize); }
  uint8_t* At(FarPtr p) { return At(p.Linear()); }
  uint8_t* At(uint16_t seg, uint16_t ofs) { return At(FarPtr(seg, ofs)); }

  uint8_t Byte(uint16_t seg, uint16_t ofs) { return *At(seg, ofs); }
  void SetByte(uint16_t seg, uint16_t ofs, uint8_t v) { *At(seg, ofs) = v; }
  uint16_t Word(uint16_t seg, uint16_t ofs) {
    uint16_t v;
    std::memcpy(&v, At(seg, ofs), 2);
    return v;
  }
  void SetWord(uint16_t seg, uint16_t ofs, uint16_t v) { std::memcpy(At(seg, ofs), &v, 2); }
  uint32_t Dword(uint16_t seg, uint16_t ofs) {
    uint32_t v;
    std::memcpy(&v, At(seg, ofs), 4);
    return v;
  }
  void SetDword(uint16_t seg, uint16_t ofs, uint32_t v) { std::memcpy(At(seg, ofs), &v, 4); }
  FarPtr Far(uint16_t seg, uint16_t ofs) {
    FarPtr p;
    std::memcpy(&p, At(seg, ofs), 4);
    return p;
  }
  void SetFar(uint16_t seg, uint16_t ofs, FarPtr p) { std::memcpy(At(seg, ofs), &p, 4); }

  // The far pointer of a host pointer into this memory (normalised: offset < 16).
  FarPtr FarOf(const void* p) const;
  bool Contains(const void* p) const {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= bytes_ && b < bytes_ + kMemorySize;
  }
  uint8_t* Base() { return bytes_; }
  // Every byte back to zero, as at power-on; pages nobody touches again
  // cost nothing.
  void Clear();

  Memory();
  ~Memory() = delete;  // lives for the whole process, like the hardware
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

 private:
  uint8_t* bytes_;  // zero pages of the host until written
};

Memory& Mem();

// BIOS data area shortcuts.
inline uint8_t BdaByte(uint16_t ofs) {
  return Mem().Byte(kBiosDataSeg, ofs);
}
inline void SetBdaByte(uint16_t ofs, uint8_t v) {
  Mem().SetByte(kBiosDataSeg, ofs, v);
}
inline uint16_t BdaWord(uint16_t ofs) {
  return Mem().Word(kBiosDataSeg, ofs);
}
inline void SetBdaWord(uint16_t ofs, uint16_t v) {
  Mem().SetWord(kBiosDataSeg, ofs, v);
}

}  // namespace pc
