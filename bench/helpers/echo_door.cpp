// A door that sends back each key its caller types, until "q": the echo
// figure of bench_door_process. The kit's own start-up opens the port as for
// every call (the chip's FIFO on), GetKey takes the key, SendChar sends it.
#include "kit/core/door_startup.h"
#include "kit/core/kit_startup.h"
#include "kit/runtime/key_input.h"
#include "pc/machine.h"

extern char** environ;

namespace {

void EchoMain() {
  kit::DoorStartup();
  for (uint8_t k; (k = kit::GetKey()) != 'q';) kit::SendChar(k);
}

}  // namespace

int main(int argc, char** argv) {
  return pc::RunDoor(argc, argv, environ, kit::StartedDoor<EchoMain>);
}
