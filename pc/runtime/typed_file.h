// The runtime's typed and untyped files: a file record bound to a DOS name,
// opened with Reset (existing file, the runtime's FileMode as DOS open mode)
// or Rewrite (create), read and written in records of a fixed size.
//
// Every call sets the I/O result (SetInOutRes) and then raises it as a
// run-time error when I/O checking is on (CheckIo). While an I/O result is
// pending, calls do nothing, as the runtime does with checking off, until
// IOResult() reads it.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/runtime/text_file.h"

namespace pc {

// Run-time error codes of the file layer.
namespace io_error {
constexpr uint16_t kDiskRead = 100;  // a record read past the end of the file
constexpr uint16_t kDiskWrite = 101;
constexpr uint16_t kNotAssigned = 102;
constexpr uint16_t kNotOpen = 103;
constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;
}  // namespace io_error

// The open mode Reset hands to DOS (access in bits 0-2, sharing in 4-6).
// Default 2: read/write, compatibility.
uint8_t& FileMode();
constexpr uint8_t kDefaultFileMode = 2;

// The runtime's file record (Mode uses the text record's kFileClosed ...
// kFileInOut values).
struct FileRec {
  uint16_t Handle = 0;
  uint16_t Mode = 0;  // 0 until assigned
  uint16_t RecSize = 0;
  uint8_t Private[26] = {};
  uint8_t UserData[16] = {};
  char Name[80] = {};
};

// Binds the record to a name (at most 79 characters kept); the file is closed.
void Assign(FileRec& f, std::string_view name);
// Opens the existing file with FileMode(); an open record is closed first.
void Reset(FileRec& f, uint16_t rec_size = 128);
// Creates (or empties) the file, open for reading and writing.
void Rewrite(FileRec& f, uint16_t rec_size = 128);
void Close(FileRec& f);

// Reads or writes `count` records. With `done` the number of whole records
// moved is stored there and a short transfer is no error; without it a
// short read is error 100 and a short write error 101.
void BlockRead(FileRec& f, void* buffer, uint16_t count, uint16_t* done = nullptr);
void BlockWrite(FileRec& f, const void* buffer, uint16_t count, uint16_t* done = nullptr);

// Moves to record `record` (0-based).
void Seek(FileRec& f, uint32_t record);
// In records; 0 when the call fails.
uint32_t FilePos(FileRec& f);
uint32_t FileSize(FileRec& f);
bool Eof(FileRec& f);
// Cuts the file at the current position.
void Truncate(FileRec& f);
// Deletes the (closed) file.
void Erase(FileRec& f);

// One record of `size` bytes; a short read is error 100, a short write 101.
void ReadRecord(FileRec& f, void* record, uint16_t size);
void WriteRecord(FileRec& f, const void* record, uint16_t size);

// A typed file's Read and Write: one record of the record type's size.
template <class T>
void Read(FileRec& f, T& record) {
  static_assert(sizeof(T) <= 0xFFFF);
  ReadRecord(f, &record, uint16_t(sizeof(T)));
}
template <class T>
void Write(FileRec& f, const T& record) {
  static_assert(sizeof(T) <= 0xFFFF);
  WriteRecord(f, &record, uint16_t(sizeof(T)));
}

}  // namespace pc
