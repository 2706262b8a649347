// The program's global records, placed in the program block as a linker
// places a DOS program's data, so that they move with the program's image.
#pragma once
#include <cstddef>
#include <new>

#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"

namespace pc {

// A global record of the program, in the program block: built with its
// defaults on first use after each build of the program, and handed to
// `init` then. Too little room is the runtime's heap overflow (203).
template <typename T>
T& ProgramGlobal(void (*init)(T&) = nullptr, size_t align = alignof(T)) {
  static T* place = nullptr;
  static uint32_t generation = 0;
  if (!place || generation != ProgramGeneration()) {
    void* at = ReserveGlobal(sizeof(T), align);
    if (!at) RunError(203);
    place = new (at) T();
    generation = ProgramGeneration();
    if (init) init(*place);
  }
  return *place;
}

}  // namespace pc
