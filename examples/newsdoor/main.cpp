#include "kit/core/kit_startup.h"
#include "news_door.h"
#include "pc/machine.h"

extern char** environ;

int main(int argc, char** argv) {
  // The machine boots from the DOORPC_ settings, the kit's units start, then
  // the door runs inside it.
  return pc::RunDoor(argc, argv, environ, kit::StartedDoor<NewsDoor>);
}
