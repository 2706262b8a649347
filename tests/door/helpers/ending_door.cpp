// A door whose whole call is its ending, for the delivery tests: it prints a
// goodbye line and returns, or (ENDING_DOOR=error) prints a line and then
// fails with a run-time error that the kit reports to the caller.
#include <cstdlib>
#include <cstring>

#include "kit/core/door_startup.h"
#include "kit/core/kit_startup.h"
#include "kit/output/print.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

extern char** environ;

namespace {

void EndingMain() {
  kit::DoorStartup();
  const char* how = std::getenv("ENDING_DOOR");
  if (how && std::strcmp(how, "error") == 0) {
    kit::PrintLine("The door is about to fail.");
    pc::RunError(200);
  }
  kit::PrintLine("Thanks for calling, goodbye!");
}

}  // namespace

int main(int argc, char** argv) {
  return pc::RunDoor(argc, argv, environ, kit::StartedDoor<EndingMain>);
}
