// Redirections of a child's standard input, output and error taken off the
// end of a parameter text: "<in", ">out", ">>out" (append), ">&err",
// ">&>err" (append), blanks allowed before the name.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// The characters that end a program or file name on a command line.
inline constexpr char kSeparatorSet[] = ";,=+/\"[]|<> \t";

// Standard input, output and error; each nil or a heap block holding the
// name's length, its text and a zero byte. An output name that starts with
// ">" is appended to.
struct RedirectionNames {
  uint8_t* Names[3] = {nullptr, nullptr, nullptr};
};
void FreeRedirectionNames(RedirectionNames& Names);
// The zero-terminated name of a slot, or nil.
const char* RedirectionName(const RedirectionNames& Names, int Handle);

// `Start` is the 1-based position of the first "<" or ">". On success the
// parameters are cut before it.
bool ParseRedirections(Text& Params, size_t Start, RedirectionNames& Names);

}  // namespace kit
