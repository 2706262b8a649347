/*
 * Turns a typed name into a full DOS path, decides what kind of program it leads to, and picks a
 * directory for the swap file. AnalysePath is the base: it runs Analyse under a temporary
 * critical-error handler and leaves the split parts in the executor's record, where each further
 * analysis overwrites them. FindProgram tries the path as given and then the PATH elements, and
 * LocateCommandProcessor uses it to settle COMSPEC. Names for DOS go through the record's one
 * scratch buffer, so a result there must be copied out before the next call.
 */
#include "exec/command_search.h"

#include <cstring>

#include "comm/comm_utils.h"
#include "exec/environment.h"
#include "exec/exec_state.h"
#include "exec/redirections.h"
#include "pc/core/cpu.h"

namespace kit {
namespace {

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

// Critical errors during an analysis are noted and ignored: they never reach
// the screen.
class QuietCriticalErrors {
 public:
  // The old vector is read (35h, ES:BX) before 25h replaces it, because the destructor has to put
  // it back. Clearing the flag makes Critical() speak for this analysis alone.
  QuietCriticalErrors() {
    Executor().CriticalSeen = 0;
    pc::Registers r;
    r.AX = 0x3524;
    DosCall(r);
    previous_ = pc::FarPtr(r.ES, r.BX);
    handler_ = pc::RegisterRomHandler([](pc::Registers& regs) {
      Executor().CriticalSeen = 1;
      regs.SetAL(0);  // ignore
    });
    r = pc::Registers();
    r.AX = 0x2524;
    r.DS = handler_.Seg;
    r.DX = handler_.Ofs;
    DosCall(r);
  }
  // The vector goes back before the handler is unregistered, so interrupt 24h never points at a
  // released entry.
  ~QuietCriticalErrors() {
    pc::Registers r;
    r.AX = 0x2524;
    r.DS = previous_.Seg;
    r.DX = previous_.Ofs;
    DosCall(r);
    pc::UnregisterRomHandler(handler_);
  }
  QuietCriticalErrors(const QuietCriticalErrors&) = delete;
  QuietCriticalErrors& operator=(const QuietCriticalErrors&) = delete;

 private:
  pc::FarPtr previous_, handler_;
};

// An ignored error lets the DOS call carry on and perhaps report success, so callers test this
// beside the carry result. Once set, it stays set until the next QuietCriticalErrors.
bool Critical() {
  return Executor().CriticalSeen != 0;
}

// 47h: the drive's current directory (no drive, no leading "\").
bool CurrentDirOf(uint8_t drive, Text& dir) {
  ExecutorState& e = Executor();
  pc::Registers r;
  r.AX = 0x4700;
  r.SetDL(drive);
  pc::FarPtr p = pc::Mem().FarOf(e.Scratch);
  r.DS = p.Seg;
  r.SI = p.Ofs;
  e.Scratch[0] = 0;
  if (!DosCall(r)) return false;
  // 47h fills at most 64 bytes, the final zero included.
  dir = Text(std::string_view(e.Scratch, strnlen(e.Scratch, 64)));
  return true;
}

// 3Bh changes the current directory of the drive named in the path and leaves the default drive
// alone.
bool ChangeDir(const Text& dir) {
  pc::Registers r;
  r.AX = 0x3B00;
  ScratchName(r, dir.View());
  return DosCall(r);
}

// "C:" with "\DOS\" gives "C:\DOS", but the root stays "C:\", since a bare "C:" would mean the
// drive's current directory.
Text DirWithoutSlash(const ExecutorState& e) {
  Text d = e.PathDrive + e.PathDir;
  if (e.PathDir.size() > 1) d.Delete(d.size(), 1);
  return d;
}

// The low byte of the result says what the text contained, the high byte holds the DOS attributes
// found on disk. Path is rewritten only when the end is reached; the error returns leave it to
// AnalysePath.
int16_t Analyse(Text& path, uint8_t mode) {
  ExecutorState& e = Executor();
  e.PathDir = "";
  e.PathName = "";
  e.PathExt = "";
  e.PathDrive = "";
  std::string_view rest = path.View();
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);

  int16_t flags = 0;
  uint8_t drive = 0;
  if (rest.size() >= 2 && rest[1] == ':') {
    // Clearing bit 20h folds case: "c" is 63h, becomes 43h, and its low five bits give drive 3,
    // counted from A = 1 as 47h expects.
    auto letter = uint8_t(rest[0] & 0xDF);
    if (letter < 0x41 || letter > 0x60) return kPathDriveRange;
    drive = letter & 0x1F;
    flags |= kPathDrive;
    rest.remove_prefix(2);
  } else {
    pc::Registers r;
    r.AX = 0x1900;
    DosCall(r);
    // 19h counts drives from A = 0, 47h from A = 1.
    drive = uint8_t(r.AL() + 1);
  }
  e.PathDrive = std::string_view{};
  e.PathDrive += char('@' + drive);
  e.PathDrive += ':';

  Text cwd;
  // Reading the current directory also proves that the drive exists and answers.
  if (!CurrentDirOf(drive, cwd) || Critical()) return kPathBadDrive;
  Text remembered = e.PathDrive + "\\" + cwd;
  Text dir = cwd.empty() ? Text("\\") : "\\" + cwd + "\\";
  if (dir.size() > 66) return kPathTooLong;
  e.PathDir = dir;

  if (!rest.empty()) {
    size_t slash = rest.find_last_of("/\\");
    std::string_view file = rest;
    if (slash != std::string_view::npos) {
      std::string_view part = rest.substr(0, slash + 1);
      if (part.size() > 66) return kPathTooLong;
      // The typed directory replaces the current one and may still be relative, such as "SUB\";
      // the change of directory below makes it absolute.
      e.PathDir = part;
      flags |= kPathDirectory;
      file = rest.substr(slash + 1);
    }
    // Each dot after the second climbs one level more: "..." becomes "..\..\". Anything but dots
    // after a leading ".." is a bad name.
    if (file == "." || file.substr(0, 2) == "..") {
      flags |= kPathDirectory;
      size_t dots = file.find_first_not_of('.');
      if (dots != std::string_view::npos) return kPathBadName;
      std::string ref = file.size() == 1 ? ".\\" : "..\\";
      for (size_t i = 2; i < file.size(); ++i) ref += "..\\";
      if (e.PathDir.size() + ref.size() > 66) return kPathTooLong;
      e.PathDir += ref;
    } else {
      // Surplus characters are dropped: "LONGFILENAME.TEXT" becomes "LONGFILE" and ".TEX".
      size_t i = 0;
      for (; i < file.size() && file[i] != '.'; ++i) {
        if (e.PathName.size() < 8) {
          e.PathName += file[i];
          flags |= kPathName;
          if (file[i] == '?' || file[i] == '*') flags |= kPathWildcard;
        }
      }
      // A lone final dot counts as an extension, so for "EDIT." KindFound tries no .COM, .EXE or
      // .BAT.
      if (i < file.size()) {
        flags |= kPathExtension;
        e.PathExt = ".";
        for (size_t k = i + 1; k < file.size() && e.PathExt.size() < 4; ++k) {
          e.PathExt += file[k];
          if (file[k] == '?' || file[k] == '*') flags |= kPathWildcard;
        }
      }
    }

    // DOS does the normalising: go to the directory, read back where that led, then return.
    if (flags & kPathDirectory) {
      bool changed = ChangeDir(DirWithoutSlash(e)) && !Critical();
      Text now;
      if (changed && CurrentDirOf(drive, now))
        e.PathDir = now.empty() ? Text("\\") : "\\" + now + "\\";
      // Done on failure too, since a critical error can make `changed` false although the
      // directory did change.
      ChangeDir(remembered);
      if (!changed) return kPathNoDirectory;
    }
  }

  if (!(flags & kPathWildcard)) {
    if (!(flags & (kPathName | kPathExtension))) {
      flags |= kPathAttrDirectory;
      // The last backslash goes even from the root, so a bare root is taken
      // as it is: its host mode says nothing of whether the door may write.
      Text d = e.PathDrive + e.PathDir;
      d.Delete(d.size(), 1);
      if (d.size() > 2) {
        pc::Registers r;
        r.AX = 0x4300;
        ScratchName(r, d.View());
        if (!DosCall(r) || Critical()) return kPathNoDirectory;
        // The real attributes replace the assumed directory bit: 11h becomes 1100h, directory and
        // read-only. The 7Fh mask keeps the sign bit clear, so that attributes cannot look like an
        // error code.
        flags = int16_t((flags & 0x00FF) | ((r.CX & 0x7F) << 8));
      }
    } else {
      // 4Eh writes its entry to the current DTA, so the executor's own is set for the search and
      // the previous one restored whether or not anything is found.
      pc::Registers r;
      r.AX = 0x2F00;
      DosCall(r);
      pc::FarPtr old_dta(r.ES, r.BX);
      pc::FarPtr dta = pc::Mem().FarOf(e.Dta);
      r = pc::Registers();
      r.AX = 0x1A00;
      r.DS = dta.Seg;
      r.DX = dta.Ofs;
      DosCall(r);
      r = pc::Registers();
      r.AX = 0x4E00;
      // Hidden files, system files and directories are matched besides normal files.
      r.CX = 0x16;
      ScratchName(r, (e.PathDrive + e.PathDir + e.PathName + e.PathExt).View());
      bool found = DosCall(r) && !Critical();
      r = pc::Registers();
      r.AX = 0x1A00;
      r.DS = old_dta.Seg;
      r.DX = old_dta.Ofs;
      DosCall(r);
      if (found) {
        uint8_t attr = e.Dta[0x15] & 0x7F;
        if (attr & 0x10) {
          // A directory search turns "C:\TMP" into the directory "\TMP\" with no name. In a
          // program search the flags stay as they are, without kPathFileExists, so a directory is
          // not taken for a program.
          if (mode == 0) {
            auto* name = reinterpret_cast<const char*>(e.Dta + 0x1E);
            e.PathDir += std::string_view(name, strnlen(name, 13));
            e.PathDir += '\\';
            e.PathName = "";
            e.PathExt = "";
            flags = int16_t(flags & ~(kPathExtension | kPathName));
            flags = int16_t((flags & 0x00FF) | kPathDirectory | (attr << 8));
          }
        } else {
          flags = int16_t((flags & 0x00FF) | kPathFileExists | (attr << 8));
        }
      }
    }
  }
  path = e.PathDrive + e.PathDir + e.PathName + e.PathExt;
  return flags;
}

// Step 5 of the program search: is the analysed path a program, and which kind.
int16_t KindFound(Text& path, int16_t flags) {
  // Reads PathExt, so it must follow the analysis of this same path with no other in between.
  ExecutorState& e = Executor();
  if (!(flags & kPathExtension)) return FindWithExtensions(path);
  Text ext;
  UpperString(ext, Text(e.PathExt));
  int16_t kind = ext == ".BAT" ? kKindBatch : kKindProgram;
  return (flags & kPathFileExists) ? kind : kKindNotFound;
}

}  // namespace

int16_t AnalysePath(Text& Path, uint8_t Mode) {
  QuietCriticalErrors quiet;
  int16_t result = Analyse(Path, Mode);
  // Overrides whatever Analyse returned, even a more specific code such as kPathBadDrive.
  if (Critical()) result = kPathCriticalError;
  if (result < 0) Path = Text();
  return result;
}

bool FileExists(const Text& Path) {
  pc::Registers r;
  r.AX = 0x4300;
  ScratchName(r, Path.View());
  return DosCall(r) && !(r.CX & 0x10);
}

int16_t FindWithExtensions(Text& Path) {
  static constexpr struct {
    const char* ext;
    int16_t kind;
  } kTries[] = {{".COM", kKindProgram}, {".EXE", kKindProgram}, {".BAT", kKindBatch}};
  for (const auto& t : kTries) {
    if (Path.size() + 4 > 81) continue;
    Text candidate = Path + t.ext;
    if (FileExists(candidate)) {
      Path = candidate;
      return t.kind;
    }
  }
  return kKindNotFound;
}

int16_t FindProgram(Text& Path) {
  ExecutorState& e = Executor();
  // The cached path is read as it stands, so LocateCommandProcessor has to run first.
  if (Path.empty()) return e.CommandProcessorPath.empty() ? kKindNoShell : kKindShell;
  int16_t r = AnalysePath(Path, 1);
  if (r < 0) return r;
  if ((r & kPathWildcard) || !(r & kPathName)) return kPathBadName;
  // Kept now, because the analyses in the PATH loop overwrite both parts.
  Text file = e.PathName + e.PathExt;
  int16_t kind = KindFound(Path, r);
  // PATH is searched only for a bare name; a typed drive or directory pins the search to that
  // place.
  if (kind == kKindNotFound && !(r & (kPathDrive | kPathDirectory))) {
    std::string path_var(ExecGetEnv("PATH").View());
    size_t i = 0;
    // The index passes the size only after the last element: "C:\DOS;D:\BIN" has 13 characters,
    // and i goes 0, 7, 14.
    while (i <= path_var.size() && kind == kKindNotFound) {
      size_t end = path_var.find(';', i);
      if (end == std::string::npos) end = path_var.size();
      std::string element = path_var.substr(i, end - i);
      i = end + 1;
      if (element.empty()) continue;
      Text candidate(element);
      if (!IsSlash(element.back())) candidate += '\\';
      candidate += file.View();
      int16_t cr = AnalysePath(candidate, 1);
      // An unusable PATH element is passed over and its error dropped; Path keeps its value until
      // a candidate is found.
      if (cr < 0) continue;
      kind = KindFound(candidate, cr);
      if (kind != kKindNotFound) Path = candidate;
    }
  }
  return kind;
}

void LocateCommandProcessor() {
  ExecutorState& e = Executor();
  if (!e.CommandProcessorPath.empty()) return;
  Text path = ExecGetEnv("COMSPEC");
  e.CommandProcessorOptions = Text();
  int16_t kind = kKindNotFound;
  if (!path.empty()) {
    size_t start = 0;
    while (start < path.size() && (path[start] == ' ' || path[start] == '\t')) ++start;
    std::string_view p = path.View().substr(start);
    // The set's terminating zero is left out. "C:\COMMAND.COM /P" splits into the path and the
    // options "/P ", with a blank added at the end.
    size_t sep = p.find_first_of(std::string_view(kSeparatorSet, sizeof kSeparatorSet - 1));
    if (sep != std::string_view::npos) {
      std::string_view options = p.substr(sep).substr(0, 128);
      while (!options.empty() && (options[0] == ' ' || options[0] == '\t'))
        options.remove_prefix(1);
      if (!options.empty()) e.CommandProcessorOptions = Text(options) + " ";
      p = p.substr(0, sep);
    }
    e.CommandProcessorPath = Text(p);
    kind = FindProgram(e.CommandProcessorPath);
  }
  if (kind == kKindNotFound) {
    e.CommandProcessorPath = "COMMAND.COM";
    e.CommandProcessorOptions = Text();
    // A failed search leaves a full path behind. Emptying it makes FindProgram answer kKindNoShell
    // and lets a later call here search again.
    if (FindProgram(e.CommandProcessorPath) == kKindNotFound) e.CommandProcessorPath = Text();
  }
}

bool ChooseSwapDirectory(ShortString<81>& Dir) {
  Text candidates[] = {ExecGetEnv("TMP"), ExecGetEnv("TEMP"), Text(".\\"), Text("\\")};
  for (Text& c : candidates) {
    ShortString<81> cut(c.View());
    if (cut.empty()) continue;
    Text path(cut.View());
    // Mode 0 lets a TMP without a final backslash count as a directory, and `path` comes back with
    // the backslash added.
    int16_t r = AnalysePath(path, 0);
    // The directory bit is set only for the root or a directory DOS confirmed, so a variable
    // naming a missing place or a file falls through to the next candidate.
    if (r > 0 && (r & kPathAttrDirectory) && !(r & kPathAttrReadOnly)) {
      Dir = ShortString<81>(path.View());
      return true;
    }
  }
  return false;
}

}  // namespace kit
