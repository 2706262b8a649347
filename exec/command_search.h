// The front half of the executor: DOS paths analysed and normalised, the
// program search (the current or named directory, then PATH, trying .COM,
// .EXE and .BAT), the command processor, the swap directory.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// PathFlags, the result of AnalysePath when it is not negative.
constexpr int16_t kPathWildcard = 0x0001, kPathExtension = 0x0002, kPathName = 0x0004,
                  kPathDirectory = 0x0008, kPathDrive = 0x0010, kPathFileExists = 0x0020,
                  kPathAttrDirectory = 0x1000, kPathAttrReadOnly = 0x0100;
// Its negative results.
constexpr int16_t kPathBadDrive = -1, kPathNoDirectory = -2, kPathBadName = -3,
                  kPathDriveRange = -4, kPathTooLong = -5, kPathCriticalError = -6;

// ProgramKind.
constexpr int16_t kKindNotFound = 0, kKindProgram = 1, kKindBatch = 2, kKindShell = 3,
                  kKindNoShell = -7;

// Mode bit 0 set: a program search; clear: a directory search. The path is
// replaced by its normalised full form (empty on a negative result); the
// parts are left in the executor's PathDrive, PathDir, PathName, PathExt.
int16_t AnalysePath(Text& Path, uint8_t Mode);
bool FileExists(const Text& Path);
// Path + ".COM", ".EXE", ".BAT" in that order: the kind of the first found.
int16_t FindWithExtensions(Text& Path);
// The kind of program the path names, the path replaced by the one found.
int16_t FindProgram(Text& Path);
// COMSPEC, else COMMAND.COM along the search; cached once found.
void LocateCommandProcessor();
// TMP, TEMP, the current directory, the root: the first writable directory.
bool ChooseSwapDirectory(ShortString<81>& Dir);

}  // namespace kit
