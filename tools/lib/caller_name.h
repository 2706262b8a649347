// Texts about the caller that come from outside (a drop file of another
// board, the name a telnet caller types) made fit for the board's files: in
// CP437, and with no control character left to ring the sysop's bell or
// steer a terminal.
#pragma once
#include <string>
#include <string_view>

namespace tools {

// Shown where a character has no place in CP437 or is a control character.
constexpr char kNameReplacement = '?';

// `text` in CP437. Valid UTF-8 (with a character beyond ASCII) is decoded,
// each character taken as its CP437 form where the code page has one;
// anything else is taken to be CP437 already, as DOS boards write it.
// Control characters (00h-1Fh, 7Fh, and UTF-8's C1 range) and characters
// CP437 lacks become kNameReplacement.
std::string CallerTextCp437(std::string_view text);

// A CP437 caller text as the host shows it (a log line, a window name): in
// UTF-8, each character as the glyph the PC draws.
std::string CallerTextUtf8(std::string_view cp437);

// Whether `text` is valid UTF-8 that holds a character beyond ASCII.
bool LooksLikeUtf8(std::string_view text);

}  // namespace tools
