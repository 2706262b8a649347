// Handing an open descriptor (a caller's socket) to another process over a
// Unix socket, with a line of text beside it.
#pragma once
#include <string>

namespace tools {

// Sends `text` and, when `fd` >= 0, the descriptor with it. False on failure.
bool SendWithDescriptor(int channel, const std::string& text, int fd);
// Receives one message; `fd` is the descriptor that came with it or -1.
// Returns false at the end of the channel or on failure.
bool ReceiveWithDescriptor(int channel, std::string& text, int& fd);

}  // namespace tools
