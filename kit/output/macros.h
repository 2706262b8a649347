// @NAME@ macros in door texts: caller and board data from DoorState, the
// board's files and the clock, and the control macros @CLS@, @CLREOL@,
// @MOREON@ and @MOREOFF@.
#pragma once
#include <cstddef>

#include "support/text.h"

namespace kit {

// Replaces the macros of `text` in place, first to last; the result is cut to
// 255 characters. An unknown name stops the expansion and leaves the rest of
// the text as it stands.
void ExpandMacros(Text& text);

// Substitutions one expansion makes at most. The scan starts again at the
// front after each one, so a value with "@" in it is looked at again; without
// a limit a value that expands to itself (a caller named "@USERNAME@") would
// never end. A text of 255 characters has room for at most 51 macros of its
// own, so the limit only ever cuts off feedback of values into themselves.
constexpr size_t kMaxMacroSubstitutions = 255;

}  // namespace kit
