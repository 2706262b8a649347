// The screen dump: the visible screen's video memory as a BIN image,
// character and attribute pairs, 160 bytes a row, as many rows as the mode has.
#pragma once
#include <string>

namespace pc {

// Writes the image to `path`; false when it cannot be written.
bool WriteScreenDump(const std::string& path);

}  // namespace pc
