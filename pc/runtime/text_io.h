// The runtime's text input calls over a text-file record: they work through
// the record's driver procedures (open, in/out, close) and its buffer, so any
// driver (the kit's shared-open driver among them) plugs in.
//
// A line ends at CR, CR LF or a lone LF; Ctrl-Z (1Ah) ends the file as for DOS
// text files. Errors set the I/O result and are raised when I/O checking is on.
#pragma once
#include <cstdint>
#include <string>

#include "pc/runtime/text_file.h"

namespace pc {

// Opens for reading: mode becomes input and the driver's open procedure runs;
// when it fails the record is closed and its code is the I/O result.
void Reset(TextRec& f);
// Runs the driver's close procedure.
void Close(TextRec& f);
// True at the end of the file (or at a Ctrl-Z).
bool Eof(TextRec& f);
// True at a line end or the end of the file.
bool Eoln(TextRec& f);
// The next byte without taking it; -1 at the end of the file.
int PeekChar(TextRec& f);
// Read(f, ch): the next byte; Ctrl-Z at the end of the file.
uint8_t ReadChar(TextRec& f);
// ReadLn(f, s): up to `max` characters of the line, then past its line end.
std::string ReadLn(TextRec& f, size_t max = 255);

}  // namespace pc
