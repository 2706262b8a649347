// Fuzzes DOS name handling with hostile names: mapping to host paths (which
// must never leave the drive's directory), opening, find first/next with
// wildcards, and the 8.3 rules. Drive D: is a small temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/max_len.h"
#include "fuzz/scratch_dir.h"
#include "pc/dos/find.h"
#include "pc/dos/handles.h"
#include "pc/dos/names.h"
#include "pc/machine.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& DriveDir() {
  static const std::string dir = fuzz::ScratchDir("dosnames-fuzz.").string();
  return dir;
}

void BootOnce() {
  static bool booted = false;
  if (booted) return;
  booted = true;
  Check(mkdir((DriveDir() + "/Sub").c_str(), 0777) == 0);
  std::ofstream(DriveDir() + "/a.txt") << "a";
  std::ofstream(DriveDir() + "/Sub/B.DAT") << "b";
  // C: too, so that no name reaches a host directory of unknown size (C:
  // is otherwise / with the current directory wherever the run started).
  static std::string drive = "DOORPC_DRIVE_D=" + DriveDir();
  static std::string c_drive = "DOORPC_DRIVE_C=" + DriveDir() + "/Sub";
  static std::string console = "DOORPC_CONSOLE=none";
  static char* env[] = {drive.data(), c_drive.data(), console.data(), nullptr};
  static char name[] = "FUZZ";
  static char* argv[] = {name, nullptr};
  pc::Boot(1, argv, env);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A name of up to 200 characters is tried; longer ones are passed over.
  fuzz::DefaultMaxLen(argc, argv, 256);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BootOnce();
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string name = text.substr(0, text.find('\0'));
  if (name.size() > 200) return 0;

  pc::DosName n;
  if (pc::ResolveDosName(name, n) == 0) {
    const std::string& root = pc::DriveRoot(n.drive);
    Check(n.host.compare(0, root.size(), root) == 0);
  }
  uint16_t h = 0;
  if (pc::DosOpen(name, 0x40, h) == 0) Check(pc::DosClose(h) == 0);
  pc::FarPtr dta(0x9000, 0);
  for (uint16_t e = pc::DosFindFirst(name, 0x16, dta); e == 0; e = pc::DosFindNext(dta)) {
    std::string found(reinterpret_cast<const char*>(pc::Mem().At(0x9000, 0x1E)));
    Check(found.size() <= 12);
  }
  bool ok = pc::IsDos83Name(name);
  if (ok) Check(pc::DosWildcardMatch("*.*", name));
  return 0;
}
