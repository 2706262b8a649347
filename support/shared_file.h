// Shared file access: the open mode of later record-file opens, and the kit's
// text-file driver that opens with that sharing mode, reading through the
// record's own 128-byte buffer.
//
// Reading a text file opened this way uses the runtime's text calls
// (pc/runtime/text_io.h): Reset to open, ReadChar, ReadLn, Eof, Eoln, Close.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/runtime/text_file.h"
#include "pc/runtime/text_io.h"

namespace kit {

// The runtime's open mode (pc::FileMode) := read/write access plus the
// sharing: both → deny none (42h), only reading → deny write (22h), only
// writing → deny read (32h), neither → deny all (12h).
void SetShareMode(bool othersMayRead, bool othersMayWrite);

// Sets the share mode and binds `file` to the kit's driver: handle FFFFh,
// closed, buffer size 128 in the record's own buffer, the name cut to 79
// characters. Open it with pc::Reset(file).
void AssignShared(pc::TextRec& file, std::string_view name, bool othersMayRead,
                  bool othersMayWrite);

// 1 closed, 2 open for input, 3 open for output, 4 open for input and output,
// 0 anything else.
uint8_t TextFileState(const pc::TextRec& file);

// The driver's procedures; each returns the DOS error code (0 on success).
// The open uses read access with the sharing bits of the open mode.
uint16_t SharedOpen(pc::TextRec& file);
uint16_t SharedRead(pc::TextRec& file);
uint16_t SharedFlush(pc::TextRec& file);
uint16_t SharedClose(pc::TextRec& file);

using pc::Close;
using pc::Eof;
using pc::Eoln;
using pc::PeekChar;
using pc::ReadChar;
using pc::ReadLn;
using pc::Reset;

}  // namespace kit
