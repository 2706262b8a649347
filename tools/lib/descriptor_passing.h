// Handing open descriptors (a caller's socket, a node's claim) to another
// process over a Unix socket, with a line of text beside them.
#pragma once
#include <string>
#include <vector>

namespace tools {

// At most this many descriptors travel with one message.
constexpr size_t kMaxPassedDescriptors = 4;

// Sends `text` and the descriptors with it. False on failure.
bool SendWithDescriptors(int channel, const std::string& text, const std::vector<int>& fds);
// Receives one message and the descriptors that came with it. Returns false
// at the end of the channel or on failure.
bool ReceiveWithDescriptors(int channel, std::string& text, std::vector<int>& fds);

// The same with one descriptor, none when `fd` < 0 (received: -1).
bool SendWithDescriptor(int channel, const std::string& text, int fd);
// Descriptors beyond the first are closed.
bool ReceiveWithDescriptor(int channel, std::string& text, int& fd);

}  // namespace tools
