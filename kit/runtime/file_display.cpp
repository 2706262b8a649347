/*
 * Resolves a name to an existing file, opens it shared with repeated tries, and copies it to Print
 * one character at a time. A line end met after a printed character is taken out of the stream and
 * sent as NewLine, and is counted for the More prompt. A file that is missing or cannot be opened
 * shows nothing.
 */
#include "kit/runtime/file_display.h"

#include "comm/com_port.h"
#include "kit/core/board_files.h"
#include "kit/core/door_exit.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/key_input.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/text_io.h"
#include "support/local_ansi.h"
#include "support/shared_file.h"

namespace kit {
namespace {

constexpr int kOpenAttempts = 101;

// The file stands at a line end when its next byte is CR or it has ended.
bool AtLineEnd(pc::TextRec& f) {
  int next = pc::PeekChar(f);
  return next == '\r' || next < 0 || pc::Eof(f);
}

void SkipLineEnd(pc::TextRec& f) {
  if (pc::PeekChar(f) == '\r') pc::ReadChar(f);
  if (pc::PeekChar(f) == '\n') pc::ReadChar(f);
}

bool ChooseFile(const Text& name, ShortString<79>& chosen) {
  if (FileFound(name)) {
    chosen = name;
  } else if (Door().AnsiOn && FileFound(name + ".ANS")) {
    chosen = name + ".ANS";
  } else if (FileFound(name + ".ASC")) {
    chosen = name + ".ASC";
  } else {
    return false;
  }
  return true;
}

}  // namespace

void DisplayFile(const Text& name, bool with_more) {
  ShortString<79> file_name;
  if (!ChooseFile(ShortString<79>(name), file_name)) return;

  pc::TextRec f;
  bool open = false;
  for (int attempt = 0; attempt < kOpenAttempts && !open; ++attempt) {
    AssignShared(f, file_name.View(), true, true);
    {
      pc::IoCheckingOff unchecked;  // a locked file is tried again, not an error
      pc::Reset(f);
    }
    open = pc::IOResult() == 0;
  }
  if (!open) return;

  uint8_t lines = 0;
  for (;;) {
    if (pc::Eof(f)) break;
    if (CarrierLost()) break;
    char ch = char(pc::ReadChar(f));
    Print(Text(std::string_view(&ch, 1)));
    if (AtLineEnd(f)) {
      SkipLineEnd(f);
      NewLine();
      ++lines;
      // A ScreenLength of 24 prompts after 23 lines, which leaves a row for the prompt; 0 turns
      // prompting off.
      if (with_more && lines + 1 >= pcedoor::ScreenLength.Get() &&
          pcedoor::ScreenLength.Get() > 0) {
        AnsiSaveCursor();
        Print("More [Y/n] >");
        uint8_t key = GetKey();
        if (key == 'N' || key == 'n') {
          NewLine();
          pc::Close(f);
          // Drops the text still queued, so the listing stops promptly for the caller.
          FlushAll();
          return;
        }
        AnsiRestoreCursor();
        lines = 0;
      }
    }
  }
  pc::Close(f);
}

}  // namespace kit
