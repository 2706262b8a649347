// Shows a text file (ANSI or plain) to the caller and on the local screen,
// with an optional More prompt after each screenful.
#pragma once

#include "support/text.h"

namespace kit {

void DisplayFile(const Text& name, bool with_more);

}  // namespace kit
