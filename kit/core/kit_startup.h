// The start-up operations of the kit's units, run once before a door's main
// routine, in the order the units build on each other.
#pragma once

namespace kit {

void StartKitUnits();
// A door's main routine with the units started first (for pc::RunProgram).
template <void (*DoorMain)()>
void StartedDoor() {
  StartKitUnits();
  DoorMain();
}

}  // namespace kit
