// The door program: the machine is built, then the door's main routine runs on it.
#include "door/front_screen.h"
#include "pc/machine.h"

extern char** environ;

int main(int argc, char** argv) {
  return pc::RunDoor(argc, argv, environ, door::DoorMain);
}
