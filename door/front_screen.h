// The door's main routine: start-up, the DEMO display, the front screen and one key.
#pragma once

#include "support/text.h"

namespace door {

void DoorMain();
void DrawFrontScreen();
// Row 1..8 of the front screen as it goes to PrintLine, codes untranslated.
kit::Text FrontScreenRow(int row);
kit::Text FirstBarTitle();
kit::Text SecondBarTitle();

}  // namespace door
