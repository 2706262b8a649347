/*
 * Shows each text on the console and, while pc::ConsoleDrawn() is false, gathers it in one pending
 * buffer that both entry points share. A line call completes that buffer and sends it to standard
 * error as UTF-8.
 */
#include "support/local_only.h"

#include <cstdio>
#include <string>

#include "pc/console/console.h"
#include "pc/console/cp437.h"
#include "pc/console/terminal.h"
#include "pc/runtime/program_global.h"
#include "support/text.h"

namespace kit {
namespace {

// The part of a line written so far, until its line end.
struct PendingLine {
  ShortString<255> Text;
};

PendingLine& Pending() {
  return pc::ProgramGlobal<PendingLine>();
}

void Mirror(std::string_view text, bool line_end) {
  if (pc::ConsoleDrawn()) return;
  PendingLine& p = Pending();
  // The buffer holds 255 characters, so a longer line loses its tail here, though not on the
  // console.
  p.Text += text;
  if (!line_end) return;
  std::string line;
  for (char c : p.Text.View()) {
    uint8_t ch = uint8_t(c);
    if (ch < 0x20 || ch == 0x7F) continue;
    pc::AppendCp437AsUtf8(ch, line);
  }
  p.Text.Len = 0;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void LocalOnlyWrite(std::string_view text) {
  pc::console::Write(text);
  Mirror(text, false);
}

void LocalOnlyLine(std::string_view text) {
  pc::console::WriteLine(text);
  Mirror(text, true);
}

}  // namespace kit
