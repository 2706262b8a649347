// The door with the sysop's shell on Alt-J as its only hot key, for the
// shell's end-to-end test while the full hot-key table is not in the kit.
#include "door/front_screen.h"
#include "kit/core/kit_startup.h"
#include "kit/runtime/dos_shell.h"
#include "kit/runtime/key_input.h"
#include "pc/machine.h"

extern char** environ;

namespace {

bool ShellKey(uint8_t& key) {
  if (key != kit::key::kAltJ) return false;
  kit::ShellToDos();
  return true;
}

void Main() {
  kit::SetSysopKeyHandler(ShellKey);
  door::DoorMain();
}

}  // namespace

int main(int argc, char** argv) {
  return pc::RunDoor(argc, argv, environ, kit::StartedDoor<Main>);
}
