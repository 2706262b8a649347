#include "door/front_screen.h"

namespace door {

void DoorMain() {}

}  // namespace door
