#include "pc/dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "pc/core/settings.h"
#include "pc/dos/critical_error.h"
#include "pc/dos/dos.h"
#include "pc/dos/folded_names.h"

namespace pc {
namespace {

struct DriveTable {
  std::array<std::string, kDriveCount> root;
  std::array<int, kDriveCount> root_fd;  // the root held open, for opens beneath it
  DriveTable() { root_fd.fill(-1); }
  std::array<std::vector<std::string>, kDriveCount> cwd;  // host names below the root
  // A drive whose directory is made when it is first used: the root is
  // empty until then.
  std::array<std::string (*)(), kDriveCount> make{};
  int current = 2;
};

DriveTable& Drives() {
  static auto* table = new DriveTable();
  return *table;
}

std::string JoinHost(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& p : parts) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += p;
  }
  return path.empty() ? "/" : path;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> SplitHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// A confined drive's root is held open: every open resolves beneath it.
void OpenDriveRoot(int drive) {
  DriveTable& t = Drives();
  int& fd = t.root_fd[size_t(drive)];
  if (fd >= 0) close(fd);
  fd = -1;
  const std::string& root = t.root[size_t(drive)];
  if (!root.empty() && root != "/") fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A drive's root, made first when it is a drive made on first use; "" for
// none (or one that could not be made, which is then no drive).
const std::string& Root(int drive) {
  DriveTable& t = Drives();
  if (auto make = t.make[size_t(drive)]) {
    t.make[size_t(drive)] = nullptr;
    t.root[size_t(drive)] = make();
    t.cwd[size_t(drive)].clear();
    OpenDriveRoot(drive);
  }
  return t.root[size_t(drive)];
}

bool Confined(int drive) {
  return Root(drive) != "/";
}

// The host path with every link followed; for an entry that does not exist,
// its directory's real path and its own name. Empty when it cannot be had (a
// dangling or looping link).
std::string RealHostPath(const std::string& host) {
  char real[PATH_MAX];
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) return realpath(host.c_str(), real) ? real : "";
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return "";
  std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  if (!realpath(dir.c_str(), real)) return "";
  std::string path = real;
  if (path.back() != '/') path.push_back('/');
  return path + host.substr(slash + 1);
}

// `host` relative to the real directory `root` once its links are followed
// ("." for the root itself); false when that leads outside. Names without a
// link below the root, the usual case, need no more than an lstat a part.
bool BeneathRoot(const std::string& root, const std::string& host, std::string& rel) {
  auto relative = [&](const std::string& real) {
    if (real == root) {
      rel = ".";
      return true;
    }
    if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
        real[root.size()] != '/')
      return false;
    rel = real.substr(root.size() + 1);
    return true;
  };
  if (!relative(host)) return false;
  for (size_t at = root.size() + 1; at <= host.size();) {
    size_t end = std::min(host.find('/', at), host.size());
    struct stat st;
    if (lstat(host.substr(0, end).c_str(), &st) != 0) {
      if (errno != ENOENT || end != host.size()) return relative(RealHostPath(host));
      break;  // a new last part
    }
    if (S_ISLNK(st.st_mode)) return relative(RealHostPath(host));
    at = end + 1;
  }
  return true;
}

// A drive whose host directory cannot be reached is a disk that is not ready:
// DOS asks the critical-error handler, retrying while it says so.
// `st` is then the root's.
uint16_t DriveReady(int drive, struct stat& st) {
  const std::string& root = Root(drive);
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    uint8_t action = RaiseCriticalError(drive, 2, false);
    if (action != critical_action::kRetry)
      return action == critical_action::kFail ? kFailOnInt24 : kDriveNotReady;
  }
  return kDriveNotReady;
}

}  // namespace

bool StaysOnDrive(int drive, const std::string& host) {
  if (!DriveValid(drive) || !Confined(drive)) return DriveValid(drive);
  std::string rel;
  return BeneathRoot(DriveRoot(drive), host, rel);
}

int OpenMappedName(const DosName& name, int flags, mode_t mode) {
  if (!Confined(name.drive)) return open(name.host.c_str(), flags, mode);
  int root = Drives().root_fd[size_t(name.drive)];
  if (root < 0) return -1;
  std::string rel = ".";
  for (const std::string& p : name.parts) rel = rel == "." ? p : rel + "/" + p;
  open_how how{};
  how.flags = uint64_t(flags);
  how.mode = (flags & O_CREAT) ? uint64_t(mode) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  static bool no_openat2 = false;
  int fd = -1;
  if (!no_openat2) {
    // The kernel refuses every link on the way; a name whose links stay on
    // the drive is then opened by its real path, which has none left (so a
    // link put there since is refused too).
    fd = int(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
    no_openat2 = fd < 0 && errno == ENOSYS;
  }
  if (fd < 0 && (errno == ELOOP || no_openat2)) {
    if (!BeneathRoot(DriveRoot(name.drive), name.host, rel)) {
      errno = EACCES;
      return -1;
    }
    // A kernel without openat2: the checked real path, its last part not
    // followed.
    fd = no_openat2 ? openat(root, rel.c_str(), flags | O_NOFOLLOW, mode)
                    : int(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
  }
  if (fd < 0 && errno == EXDEV) errno = EACCES;  // a way out is a refusal
  return fd;
}

std::string DosUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

void ResetDosNames(const MachineSettings& settings) {
  DriveTable& t = Drives();
  for (int d = 0; d < kDriveCount; ++d) {
    t.root[size_t(d)].clear();
    t.cwd[size_t(d)].clear();
    t.make[size_t(d)] = nullptr;
    const std::string& dir = settings.drive[d];
    char real[PATH_MAX];
    if (!dir.empty()) t.root[size_t(d)] = realpath(dir.c_str(), real) ? std::string(real) : dir;
    OpenDriveRoot(d);
  }
  t.current = 2;
  ForgetFoldedNames();
  const std::string& c_root = t.root[2];
  char cwd[PATH_MAX];
  if (!c_root.empty() && getcwd(cwd, sizeof cwd)) {
    std::vector<std::string> root_parts = SplitHost(c_root);
    std::vector<std::string> cwd_parts = SplitHost(cwd);
    if (cwd_parts.size() >= root_parts.size() &&
        std::equal(root_parts.begin(), root_parts.end(), cwd_parts.begin()))
      t.cwd[2].assign(cwd_parts.begin() + long(root_parts.size()), cwd_parts.end());
  }
}

int CurrentDrive() {
  return Drives().current;
}

bool DriveValid(int drive) {
  if (drive < 0 || drive >= kDriveCount) return false;
  const DriveTable& t = Drives();
  return !t.root[size_t(drive)].empty() || t.make[size_t(drive)];
}

bool SetCurrentDrive(int drive) {
  if (!DriveValid(drive)) return false;
  Drives().current = drive;
  return true;
}

const std::string& DriveRoot(int drive) {
  return Root(drive);
}

void SetDriveRoot(int drive, const std::string& host) {
  DriveTable& t = Drives();
  t.root[size_t(drive)] = host;
  t.cwd[size_t(drive)].clear();
  t.make[size_t(drive)] = nullptr;
  OpenDriveRoot(drive);
}

void SetDriveMadeOnUse(int drive, std::string (*make)()) {
  DriveTable& t = Drives();
  SetDriveRoot(drive, "");
  t.make[size_t(drive)] = make;
}

namespace {

// What a lookup found besides the host name.
struct Entry {
  bool link = false;  // a symbolic link
  bool dir = false;   // a directory itself, not through a link
  bool have_stat = false;
  struct stat st {};  // its lstat, when have_stat
};

// MatchHostName, also telling what the entry found is. The upper-case
// spelling is the smallest of all that fold to it, so when it exists it is
// the answer without a read of the directory.
// `dir_st` is the directory's stat when known.
std::string MatchEntry(const std::string& dir, const struct stat* dir_st, const std::string& name,
                       Entry& entry) {
  auto found = [&](const std::string& host) {
    entry.have_stat = lstat(JoinHost(dir, {host}).c_str(), &entry.st) == 0;
    entry.link = entry.have_stat && S_ISLNK(entry.st.st_mode);
    entry.dir = entry.have_stat && S_ISDIR(entry.st.st_mode);
    return entry.have_stat;
  };
  if (found(name)) return name;
  std::string want = DosUpper(name);
  if (want != name && found(want)) return want;
  unsigned char type = DT_UNKNOWN;
  std::string best = FindFoldedName(dir, dir_st, want, type);
  if (best.empty()) return "";
  entry.dir = type == DT_DIR;
  entry.link = type == DT_LNK || (type == DT_UNKNOWN && found(best) && entry.link);
  return best;
}

}  // namespace

std::string MatchHostName(const std::string& dir, const std::string& name) {
  Entry entry;
  return MatchEntry(dir, nullptr, name, entry);
}

uint16_t ResolveDosName(const std::string& name, DosName& out) {
  DriveTable& t = Drives();
  std::string rest = name;
  int drive = t.current;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = DosUpper(rest.substr(0, 1))[0];
    if (letter < 'A' || letter > 'Z') return dos_error::kInvalidDrive;
    drive = letter - 'A';
    rest.erase(0, 2);
  }
  if (!DriveValid(drive) || Root(drive).empty()) return dos_error::kInvalidDrive;
  for (char& c : rest)
    if (c == '/') c = '\\';

  std::vector<std::string> wanted;
  bool absolute = !rest.empty() && rest[0] == '\\';
  std::vector<std::string> parts = absolute ? std::vector<std::string>() : t.cwd[size_t(drive)];
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    wanted.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  // The folded list of names to look up below the directories in `parts`.
  std::vector<std::string> lookups;
  for (const std::string& w : wanted) {
    if (w.empty() || w == ".") continue;
    if (w == "..") {
      if (!lookups.empty()) {
        lookups.pop_back();
      } else if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    // "NAME." is DOS's spelling of a name without extension.
    std::string part = w;
    while (part.size() > 1 && part.back() == '.') part.pop_back();
    lookups.push_back(part);
  }

  out = DosName();
  out.drive = drive;
  const std::string& root = Root(drive);
  std::string dir = JoinHost(root, parts);
  // A directory below the root that is there has the root above it: the
  // drive is ready. Else the root tells (or the critical-error handler).
  struct stat dir_st;
  if (parts.empty() || stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
    if (uint16_t e = DriveReady(drive, dir_st)) return e;
    if (!parts.empty()) return dos_error::kPathNotFound;
  }
  bool dir_st_known = true;
  out.last_exists = true;
  // The current directory's parts were looked at when it was set; a link
  // may have taken one's place since.
  bool link_on_way = !parts.empty();
  for (size_t k = 0; k < lookups.size(); ++k) {
    bool last = k + 1 == lookups.size();
    Entry entry;
    std::string host = MatchEntry(dir, dir_st_known ? &dir_st : nullptr, lookups[k], entry);
    link_on_way |= entry.link;
    if (host.empty()) {
      if (!last) return dos_error::kPathNotFound;
      parts.push_back(lookups[k]);
      out.last_exists = false;
      break;
    }
    parts.push_back(host);
    dir = JoinHost(root, parts);
    if (last) {
      out.have_stat = entry.have_stat && !entry.link;
      if (out.have_stat) out.st = entry.st;
    } else if (entry.dir) {
      dir_st_known = entry.have_stat;
      if (dir_st_known) dir_st = entry.st;
    } else {
      if (stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode))
        return dos_error::kPathNotFound;
      dir_st_known = true;
    }
  }
  out.parts = parts;
  out.host = JoinHost(root, parts);
  if (Confined(drive) && link_on_way && !StaysOnDrive(drive, out.host))
    return dos_error::kAccessDenied;
  return 0;
}

bool StatMappedName(const DosName& name, struct stat& st) {
  if (name.have_stat) {
    st = name.st;
    return true;
  }
  return stat(name.host.c_str(), &st) == 0;
}

std::string CurrentDirectory(int drive) {
  std::string s;
  for (const std::string& p : Drives().cwd[size_t(drive)]) {
    if (!s.empty()) s.push_back('\\');
    s += p;
  }
  return s;
}

uint16_t ChangeDirectory(const std::string& name) {
  if (name.empty()) return dos_error::kPathNotFound;
  DosName n;
  if (uint16_t e = ResolveDosName(name, n)) return e;
  if (!n.last_exists || !IsDirectory(n.host)) return dos_error::kPathNotFound;
  Drives().cwd[size_t(n.drive)] = n.parts;
  return 0;
}

bool IsCurrentDirectory(const std::string& host) {
  DriveTable& t = Drives();
  for (int d = 0; d < kDriveCount; ++d)
    if (!t.root[size_t(d)].empty() && JoinHost(t.root[size_t(d)], t.cwd[size_t(d)]) == host)
      return true;
  return false;
}

}  // namespace pc
