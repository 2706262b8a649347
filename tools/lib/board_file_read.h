// Reading a file a board left for the tools (a drop file, a node's board
// files): only a regular file, opened without blocking, of a bounded size.
// A FIFO, a device or a directory in its place is refused at once, so no
// board file can hold a tool or fill its memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Enough for any board file the tools read (the largest, CONFER.CFG, holds a
// few hundred records).
constexpr size_t kBoardFileLimit = 1 << 20;

// The whole file into `bytes`; false with `error` set to one line naming the
// file and what is wrong with it.
bool ReadBoardFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);

}  // namespace tools
