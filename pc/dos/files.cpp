/*
 * Translates the int 21h file functions between registers and the Dos* calls: each handler gathers
 * names, handles and counts from the registers, makes the call, and passes its error code through
 * Answer, which sets carry and AX. Result registers are filled in only after a success. The
 * handlers share the last error, one transfer buffer for reads and writes, and a table of transfer
 * areas keyed by PSP. InstallDosFiles clears all but the buffer and registers the functions.
 */
#include "pc/dos/files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/settings.h"
#include "pc/dos/dos.h"
#include "pc/dos/find.h"
#include "pc/dos/handles.h"
#include "pc/dos/memory.h"
#include "pc/dos/names.h"

namespace pc {
namespace {

// Keyed by PSP segment; an entry appears when a process first uses its DTA.
std::map<uint16_t, FarPtr>& Dtas() {
  static auto* dtas = new std::map<uint16_t, FarPtr>();
  return *dtas;
}
// Kept until the next failure replaces it; a successful call does not clear it, so 59h can still
// report it later.
uint16_t g_last_error = 0;

// Carry and AX from a DOS error code (0: success, AX left to the caller).
bool Answer(Registers& r, uint16_t error) {
  if (error) {
    g_last_error = error;
    DosFail(r, error);
    return false;
  }
  DosOk(r);
  return true;
}

std::string NameAt(uint16_t seg, uint16_t ofs) {
  return ReadAsciiz(FarPtr(seg, ofs), 128);
}

// The caller's buffer as host bytes and back, in at most two pieces: the
// address space wraps at its end.
uint8_t g_transfer[0x10000];  // one DOS transfer at a time

// With a memory size of 100000h, 20h bytes at FFFF0h are read as 10h there and 10h from address 0.
// The count is at most FFFFh, so it fits g_transfer. The result is valid until the next transfer.
const uint8_t* Fetch(FarPtr at, uint16_t count) {
  uint32_t linear = at.Linear() % kMemorySize;
  uint32_t first = std::min<uint32_t>(count, kMemorySize - linear);
  std::memcpy(g_transfer, Mem().At(linear), first);
  std::memcpy(g_transfer + first, Mem().At(0u), count - first);
  return g_transfer;
}
// The same split as Fetch in the other direction; when nothing wraps, the second copy has length
// 0.
void Store(FarPtr at, const uint8_t* bytes, uint16_t count) {
  uint32_t linear = at.Linear() % kMemorySize;
  uint32_t first = std::min<uint32_t>(count, kMemorySize - linear);
  std::memcpy(Mem().At(linear), bytes, first);
  std::memcpy(Mem().At(0u), bytes + first, count - first);
}

void CreateFn(Registers& r) {
  uint16_t h = 0;
  if (Answer(r, DosCreate(NameAt(r.DS, r.DX), r.CX, h))) r.AX = h;
}

void OpenFn(Registers& r) {
  uint16_t h = 0;
  if (Answer(r, DosOpen(NameAt(r.DS, r.DX), r.AL(), h))) r.AX = h;
}

void ReadFn(Registers& r) {
  uint16_t done = 0;
  // Reads into the transfer buffer first, so a failed read leaves the program's memory alone.
  if (!Answer(r, DosRead(r.BX, g_transfer, r.CX, done))) return;
  // Only the bytes really read are stored; after a short read the rest of the caller's buffer
  // keeps its contents.
  Store(FarPtr(r.DS, r.DX), g_transfer, done);
  r.AX = done;
}

void WriteFn(Registers& r) {
  const uint8_t* bytes = Fetch(FarPtr(r.DS, r.DX), r.CX);
  uint16_t done = 0;
  // AX gets the count written, which the program compares with CX to notice a short write.
  if (Answer(r, DosWrite(r.BX, bytes, r.CX, done))) r.AX = done;
}

void SeekFn(Registers& r) {
  uint32_t pos = 0;
  // CX:DX is one signed 32-bit number, so FFFFh:FFF0h moves by -16.
  int32_t offset = int32_t((uint32_t(r.CX) << 16) | r.DX);
  if (!Answer(r, DosSeek(r.BX, r.AL(), offset, pos))) return;
  r.DX = uint16_t(pos >> 16);
  r.AX = uint16_t(pos);
}

// AL 0 reads the attributes into CX and AL 1 sets them from CX.
void Attributes(Registers& r) {
  std::string name = NameAt(r.DS, r.DX);
  if (r.AL() == 0) {
    uint16_t attributes = 0;
    if (Answer(r, DosGetAttributes(name, attributes))) r.CX = attributes;
  } else if (r.AL() == 1) {
    Answer(r, DosSetAttributes(name, r.CX));
  } else {
    Answer(r, dos_error::kInvalidFunction);
  }
}

void Ioctl(Registers& r) {
  switch (r.AL()) {
    case 0x00: {
      uint16_t info = 0;
      if (Answer(r, DosDeviceInfo(r.BX, info))) r.DX = info;
      break;
    }
    case 0x01: {  // set device information: accepted for devices
      uint16_t info = 0;
      if (!Answer(r, DosDeviceInfo(r.BX, info))) break;
      // Bit 7 marks a device. For a disk file this second Answer turns the success just reported
      // into an error.
      if (!(info & 0x80)) Answer(r, dos_error::kInvalidFunction);
      break;
    }
    case 0x06:
    // 06h asks whether input is waiting; 07h reports ready for output whenever the handle is
    // valid. AL is FFh for ready and 00h for not ready.
    case 0x07: {
      bool ready = true;
      if (r.AL() == 0x06 && !Answer(r, DosInputReady(r.BX, ready))) break;
      if (r.AL() == 0x07) {
        uint16_t info = 0;
        // Called only to check the handle; the information itself is not used.
        if (!Answer(r, DosDeviceInfo(r.BX, info))) break;
      }
      r.SetAL(ready ? 0xFF : 0x00);
      break;
    }
    case 0x09: {  // is the drive remote? Every drive of the machine is local.
      // BL 0 means the current drive and 1 means A:, while the drive functions count from 0.
      int drive = r.BL() == 0 ? CurrentDrive() : r.BL() - 1;
      if (Answer(r, DriveValid(drive) ? 0 : dos_error::kInvalidDrive)) r.DX = 0x0000;
      break;
    }
    case 0x0A: {  // is the handle remote? Bit 15: no handle of the machine is.
      uint16_t info = 0;
      if (Answer(r, DosDeviceInfo(r.BX, info))) r.DX = 0x0000;
      break;
    }
    default:
      Answer(r, dos_error::kInvalidFunction);
  }
}

void Dup(Registers& r) {
  uint16_t h = 0;
  if (Answer(r, DosDup(r.BX, h))) r.AX = h;
}

void FileTime(Registers& r) {
  if (r.AL() == 0) {
    uint16_t time = 0, date = 0;
    if (!Answer(r, DosGetFileTime(r.BX, time, date))) return;
    r.CX = time;
    r.DX = date;
  } else if (r.AL() == 1) {
    Answer(r, DosSetFileTime(r.BX, r.CX, r.DX));
  } else {
    Answer(r, dos_error::kInvalidFunction);
  }
}

void CurrentDir(Registers& r) {
  int drive = r.DL() == 0 ? CurrentDrive() : r.DL() - 1;
  if (!DriveValid(drive)) {
    Answer(r, dos_error::kInvalidDrive);
    return;
  }
  std::string dir = CurrentDirectory(drive);
  // The caller's buffer holds 64 bytes; a deeper host directory is refused
  // rather than cut or overrun.
  if (dir.size() > 63) {
    Answer(r, dos_error::kPathNotFound);
    return;
  }
  WriteAsciiz(FarPtr(r.DS, r.SI), DosUpper(dir));
  Answer(r, 0);
  // Set after Answer, which leaves AX alone on success.
  r.AX = 0x0100;
}

// Blanks and control characters, the zero byte among them, end a name too. "*" and "?" are not
// listed, so wildcards reach the field parser.
bool FcbTerminator(uint8_t c) {
  return c <= ' ' || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

// 29h: a file name at DS:SI into the FCB at ES:DI; SI moves past it.
void ParseFileName(Registers& r) {
  Memory& m = Mem();
  // Bit 0 skips one leading separator. Bits 1, 2 and 3 keep the FCB's drive, name and extension
  // when the text gives none.
  uint8_t flags = r.AL();
  auto at = [&](uint16_t i) { return m.Byte(r.DS, uint16_t(r.SI + i)); };
  uint16_t i = 0;
  while (at(i) == ' ' || at(i) == '\t') ++i;
  // The test for a nonzero character is needed because strchr also finds the string's closing
  // zero.
  if ((flags & 0x01) && at(i) && std::strchr(":.;,=+", at(i))) {
    ++i;
    while (at(i) == ' ' || at(i) == '\t') ++i;
  }
  uint8_t* fcb = m.At(r.ES, r.DI);
  uint8_t result = 0;
  uint8_t letter = uint8_t(std::toupper(at(i)));
  if (letter >= 'A' && letter <= 'Z' && at(uint16_t(i + 1)) == ':') {
    fcb[0] = uint8_t(letter - 'A' + 1);
    // An invalid drive gives FFh in AL, but parsing goes on, so the FCB is filled in and SI still
    // moves past the name.
    if (!DriveValid(letter - 'A')) result = 0xFF;
    i = uint16_t(i + 2);
  } else if (!(flags & 0x02)) {
    fcb[0] = 0;
  }
  auto field = [&](uint8_t* out, size_t width, bool keep) {
    size_t n = 0;
    bool any = false;
    while (!FcbTerminator(at(i))) {
      uint8_t c = uint8_t(std::toupper(at(i)));
      any = true;
      ++i;
      // Characters beyond the width are consumed but dropped, so "LONGFILENAME" becomes "LONGFILE"
      // and SI still ends up behind all of it.
      if (n >= width) continue;
      if (c == '*') {
        while (n < width) out[n++] = '?';
        result = result == 0xFF ? result : 1;
        continue;
      }
      if (c == '?' && result != 0xFF) result = 1;
      out[n++] = c;
    }
    if (any || !keep)
      while (n < width) out[n++] = ' ';
  };
  field(fcb + 1, 8, flags & 0x04);
  if (at(i) == '.') {
    ++i;
    // Once a dot is present the extension counts as given: "NAME." blanks it even when bit 3 is
    // set.
    field(fcb + 9, 3, false);
  } else if (!(flags & 0x08)) {
    std::memset(fcb + 9, ' ', 3);
  }
  r.SI = uint16_t(r.SI + i);
  r.SetAL(result);
}

void CreateUnique(Registers& r) {
  std::string path = NameAt(r.DS, r.DX);
  uint16_t h = 0;
  if (!Answer(r, DosCreateUnique(path, r.CX, h))) return;
  // The path as DosCreateUnique leaves it goes back over the caller's string, which is how the
  // program learns the name.
  WriteAsciiz(FarPtr(r.DS, r.DX), path);
  r.AX = h;
}

void CreateNew(Registers& r) {
  uint16_t h = 0;
  if (Answer(r, DosCreateNew(NameAt(r.DS, r.DX), r.CX, h))) r.AX = h;
}

// AL 0 locks and AL 1 unlocks; the offset is CX:DX and the length SI:DI.
void LockRegion(Registers& r) {
  if (r.AL() > 1) {
    Answer(r, dos_error::kInvalidFunction);
    return;
  }
  uint32_t offset = (uint32_t(r.CX) << 16) | r.DX;
  uint32_t length = (uint32_t(r.SI) << 16) | r.DI;
  Answer(r, DosLockRegion(r.BX, offset, length, r.AL() == 0));
}

void ExtendedError(Registers& r) {
  r.AX = g_last_error;
  uint8_t error_class = 0, action = 0, locus = 0;
  // Without a recorded error the class, action and locus all stay 0. Access denied, for example,
  // gives class 3, action 3 and locus 2.
  if (g_last_error) {
    bool sharing =
        g_last_error == dos_error::kSharingViolation || g_last_error == dos_error::kLockViolation;
    error_class = sharing ? 0x0A : 0x08;                               // locked, or not found
    if (g_last_error == dos_error::kAccessDenied) error_class = 0x03;  // authorisation
    action = sharing ? 0x02 : 0x03;                                    // retry, or ask the user
    locus = 0x02;                                                      // block device
  }
  r.SetBH(error_class);
  r.SetBL(action);
  r.SetCH(locus);
}

}  // namespace

// Creates the default entry at PSP:0080h on first use. The reference can be assigned through, as
// 1Ah does, and holds until ForgetDta or InstallDosFiles removes the entry.
FarPtr& CurrentDta() {
  uint16_t psp = CurrentPsp();
  auto [it, added] = Dtas().try_emplace(psp, FarPtr(psp, 0x80));
  return it->second;
}

// Needed because a later process may get the same PSP segment and would otherwise start with the
// old DTA instead of its own default.
void ForgetDta(uint16_t psp) {
  Dtas().erase(psp);
}

uint16_t LastDosError() {
  return g_last_error;
}

void InstallDosFiles(const MachineSettings& settings) {
  ResetDosNames(settings);
  ResetDosHandles();
  ResetDosFind();
  Dtas().clear();
  g_last_error = 0;

  RegisterDosFunction(0x0E, [](Registers& r) {
    // AL returns the number of drives whether or not DL named a valid one.
    SetCurrentDrive(r.DL());
    r.SetAL(kDriveCount);
  });
  RegisterDosFunction(0x19, [](Registers& r) { r.SetAL(uint8_t(CurrentDrive())); });
  RegisterDosFunction(0x1A, [](Registers& r) { CurrentDta() = FarPtr(r.DS, r.DX); });
  RegisterDosFunction(0x2F, [](Registers& r) {
    r.ES = CurrentDta().Seg;
    r.BX = CurrentDta().Ofs;
  });
  RegisterDosFunction(0x29, ParseFileName);
  RegisterDosFunction(0x39, [](Registers& r) { Answer(r, DosMakeDirectory(NameAt(r.DS, r.DX))); });
  RegisterDosFunction(0x3A,
                      [](Registers& r) { Answer(r, DosRemoveDirectory(NameAt(r.DS, r.DX))); });
  RegisterDosFunction(0x3B, [](Registers& r) { Answer(r, ChangeDirectory(NameAt(r.DS, r.DX))); });
  RegisterDosFunction(0x3C, CreateFn);
  RegisterDosFunction(0x3D, OpenFn);
  RegisterDosFunction(0x3E, [](Registers& r) { Answer(r, DosClose(r.BX)); });
  RegisterDosFunction(0x3F, ReadFn);
  RegisterDosFunction(0x40, WriteFn);
  RegisterDosFunction(0x41, [](Registers& r) { Answer(r, DosDelete(NameAt(r.DS, r.DX))); });
  RegisterDosFunction(0x42, SeekFn);
  RegisterDosFunction(0x43, Attributes);
  RegisterDosFunction(0x44, Ioctl);
  RegisterDosFunction(0x45, Dup);
  RegisterDosFunction(0x46, [](Registers& r) { Answer(r, DosForceDup(r.BX, r.CX)); });
  RegisterDosFunction(0x47, CurrentDir);
  RegisterDosFunction(0x4E, [](Registers& r) {
    // Only the low byte of CX is used as the search attributes; the result itself goes to the
    // current DTA.
    if (Answer(r, DosFindFirst(NameAt(r.DS, r.DX), uint8_t(r.CX), CurrentDta()))) r.AX = 0;
  });
  RegisterDosFunction(0x4F, [](Registers& r) {
    if (Answer(r, DosFindNext(CurrentDta()))) r.AX = 0;
  });
  RegisterDosFunction(
      0x56, [](Registers& r) { Answer(r, DosRename(NameAt(r.DS, r.DX), NameAt(r.ES, r.DI))); });
  RegisterDosFunction(0x57, FileTime);
  RegisterDosFunction(0x59, ExtendedError);
  RegisterDosFunction(0x5A, CreateUnique);
  RegisterDosFunction(0x5B, CreateNew);
  RegisterDosFunction(0x5C, LockRegion);
}

// Closes the open files and drops the searches; the DTA table and last error stay until the next
// install.
void ShutdownDosFiles() {
  CloseDosFiles();
  ResetDosFind();
}

}  // namespace pc
