// Fuzzes what reaches the node host and the launcher from outside: a
// caller's bytes during the greeting (telnet and typed name, with the clock
// moving; or a plain stream's typed name), and the drop files other boards
// write. The first byte picks one. Nothing may crash; a name keeps to the
// drop file's room and holds no control character; a drop file is either
// read, with its numbers in range and its texts free of control characters,
// or refused.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/lib/other_drop_files.h"
#include "tools/nodehost/caller_greeting.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// CP437 text with no control character in it.
void CheckShown(const std::string& text) {
  for (char c : text) Check(uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F);
}

void Greeting(const uint8_t* data, size_t size, bool telnet) {
  nodehost::CallerGreeting g(true, "New Caller", 500, 2000, telnet, telnet ? "" : "xterm");
  g.Start(0);
  int64_t now = 0;
  // Each chunk: one byte of length and time step, then the bytes.
  for (size_t at = 0; at < size && !g.Done() && !g.TimedOut();) {
    size_t n = data[at] & 0x1F;
    now += (data[at] >> 5) * 300;
    ++at;
    if (n > size - at) n = size - at;
    g.Receive(data + at, n, now);
    g.Tick(now);
    at += n;
  }
  if (g.Done()) {
    Check(!g.Name().empty() && g.Name().size() <= nodehost::CallerGreeting::kNameRoom);
    CheckShown(g.Name());
  }
  Check(g.TerminalType().size() <= 40);
}

void DropFile(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_callers_" + std::to_string(getpid());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    tools::OtherCall call = tools::ReadOtherDropFile(path);
    tools::BoardSettings s;
    tools::AddCallSettings(call, s);
    Check(call.comm_type >= 0 && call.comm_type <= 2);
    Check(call.handle >= -1 && call.com >= 0 && call.com <= 8);
    CheckShown(call.name);
    CheckShown(call.location);
    CheckShown(call.phone);
  } catch (const tools::BoardError&) {
  }
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    Greeting(data + 1, size - 1, !(data[0] & 2));
  else
    DropFile(data + 1, size - 1);
  return 0;
}
