/*
 * Hands out one shared record from program-global storage; a reset assigns defaults in place, so
 * references already held stay valid.
 */
#include "kit/core/door_state.h"

#include <new>
#include <type_traits>

#include "pc/dos/memory.h"
#include "pc/runtime/program_global.h"

namespace kit {

static_assert(std::is_standard_layout_v<DoorState>);
static_assert(std::is_trivially_copyable_v<DoorState>);

DoorState& Door() {
  return pc::ProgramGlobal<DoorState>();
}

void ResetDoorState() {
  Door() = DoorState();
}

}  // namespace kit
