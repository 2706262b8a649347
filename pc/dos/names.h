// DOS names on host paths: drive letters map to host directories, "\" and "/"
// both separate, "." and ".." are folded (never above the drive's root), and
// each name is matched without regard to case against the host directory. A
// drive mapped to a directory other than / is confined to it: a name that a
// symbolic link leads out of the directory is refused.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct MachineSettings;

constexpr int kDriveCount = 26;

// Sets the drive table from the settings; C:'s current directory becomes the
// host's current directory when that lies under C:'s root.
void ResetDosNames(const MachineSettings& settings);

// Drives are numbered 0 = A:.
int CurrentDrive();
bool DriveValid(int drive);
bool SetCurrentDrive(int drive);
const std::string& DriveRoot(int drive);
// Gives a drive a host directory (the machine's own drive Z:).
void SetDriveRoot(int drive, const std::string& host);
// A valid drive whose host directory `make` gives when a name on it is first
// looked up (a drive that is never used costs nothing); "" leaves no drive.
void SetDriveMadeOnUse(int drive, std::string (*make)());

// A DOS name taken apart and mapped.
struct DosName {
  int drive = 0;
  std::vector<std::string> parts;  // host names below the drive's root (last may be new)
  std::string host;                // the host path
  bool last_exists = false;        // the final part names an existing host entry
  // The final entry's stat, taken as it was looked up, when it is no link.
  bool have_stat = false;
  struct stat st {};
};

// The stat of a mapped name's host entry, links followed: the one taken as
// it was looked up, else a new one. False with errno when there is none.
bool StatMappedName(const DosName& name, struct stat& st);

// Maps `name`. Every directory on the way must exist (else kPathNotFound);
// the final part may be missing (last_exists false) and then keeps its
// spelling. A name that leads out of a confined drive is kAccessDenied.
// Returns 0 or a DOS error code.
uint16_t ResolveDosName(const std::string& name, DosName& out);

// Whether the host entry `host` (existing or not) lies beneath the root of
// `drive` once every link on its way is followed.
bool StaysOnDrive(int drive, const std::string& host);

// Opens the host entry of a mapped name as open(2) would; on a confined drive
// the kernel keeps the whole resolution beneath the drive's root, so a link
// put in place after the name was mapped cannot lead out either. -1 with
// errno (EACCES or ELOOP for a way out).
int OpenMappedName(const DosName& name, int flags, mode_t mode = 0);

// The host entry of `dir` that `name` stands for: an exact match first, else
// the smallest host name that folds to the same upper-case name; "" if none.
std::string MatchHostName(const std::string& dir, const std::string& name);

// Upper-case of a DOS name (ASCII letters only).
std::string DosUpper(std::string s);

// The current directory of a drive as DOS gives it (no drive, no leading "\").
std::string CurrentDirectory(int drive);
// Changes the current directory of the drive named in `name` (or the current
// drive). Returns 0 or a DOS error code.
uint16_t ChangeDirectory(const std::string& name);
// True when `host` is the current directory of some drive.
bool IsCurrentDirectory(const std::string& host);

}  // namespace pc
