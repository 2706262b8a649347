// DOS calls for the board-file tests: a handle held open by "someone else"
// with a sharing mode of its own, and file attributes.
#pragma once
#include <cstdint>
#include <string>

#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"

namespace kit::test {

inline pc::FarPtr DosScratch() {
  uint16_t error = 0, largest = 0;
  static uint16_t seg = 0;
  static uint32_t generation = 0;
  if (!seg || generation != pc::ProgramGeneration()) {
    seg = pc::DosAllocate(8, error, largest);
    generation = pc::ProgramGeneration();
  }
  return pc::FarPtr(seg, 0);
}

// A file opened with int 21h 3Dh and `mode` (access | sharing), closed when
// the object goes.
class DosOpen {
 public:
  DosOpen(const std::string& dos_name, uint8_t mode) {
    pc::Registers r;
    pc::FarPtr at = DosScratch();
    pc::WriteAsciiz(at, dos_name);
    r.AX = uint16_t(0x3D00 | mode);
    r.DS = at.Seg;
    r.DX = at.Ofs;
    pc::Intr(0x21, r);
    ok_ = !r.Carry();
    handle_ = r.AX;
    error_ = r.Carry() ? r.AX : 0;
  }
  ~DosOpen() {
    if (!ok_) return;
    pc::Registers r;
    r.AX = 0x3E00;
    r.BX = handle_;
    pc::Intr(0x21, r);
  }
  DosOpen(const DosOpen&) = delete;
  DosOpen& operator=(const DosOpen&) = delete;
  bool Ok() const { return ok_; }
  uint16_t Error() const { return error_; }

 private:
  bool ok_ = false;
  uint16_t handle_ = 0, error_ = 0;
};

// Sets a DOS file attribute (int 21h 4301h).
inline bool SetDosAttribute(const std::string& dos_name, uint16_t attribute) {
  pc::Registers r;
  pc::FarPtr at = DosScratch();
  pc::WriteAsciiz(at, dos_name);
  r.AX = 0x4301;
  r.CX = attribute;
  r.DS = at.Seg;
  r.DX = at.Ofs;
  pc::Intr(0x21, r);
  return !r.Carry();
}

}  // namespace kit::test
