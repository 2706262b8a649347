// The door program: the machine is built, the kit's units start, then the
// door's main routine runs.
#include "door/front_screen.h"
#include "kit/core/kit_startup.h"
#include "pc/machine.h"

extern char** environ;

int main(int argc, char** argv) {
  return pc::RunDoor(argc, argv, environ, kit::StartedDoor<door::DoorMain>);
}
