#include "kit/core/door_state.h"

#include <new>
#include <type_traits>

#include "pc/dos_memory.h"

namespace kit {

static_assert(std::is_standard_layout_v<DoorState>);
static_assert(std::is_trivially_copyable_v<DoorState>);

namespace {
DoorState* g_door = nullptr;
uint32_t g_generation = 0;
}  // namespace

DoorState& Door() {
  if (!g_door || g_generation != pc::ProgramGeneration()) {
    void* at = pc::ReserveGlobal(sizeof(DoorState), alignof(DoorState));
    g_door = new (at) DoorState();
    g_generation = pc::ProgramGeneration();
  }
  return *g_door;
}

void ResetDoorState() {
  Door() = DoorState();
}

}  // namespace kit
