/*
 * Runs a DOS file search as a snapshot: DosFindFirst reads the host directory once, keeps the
 * matching entries under a new id, and writes that id and a position into the caller's DTA.
 * Deliver then copies out one entry for each call and advances the position. DosFindNext needs
 * nothing but the DTA, so several searches can run side by side. Names are compared in their
 * 11-character FCB form.
 */
#include "pc/dos/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/handles.h"
#include "pc/dos/names.h"

namespace pc {
namespace {

struct Found {
  std::string name;  // DOS name, upper case
  uint8_t attributes = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
};

// The list is fixed when the search starts; files created or deleted later do not change it.
struct Search {
  std::vector<Found> entries;
};

// Open searches by id; programs abandon searches freely, so only the newest
// ones are kept.
constexpr size_t kSearchesKept = 64;
// Ordered by id, and ids rise, so the first element is the oldest search.
std::map<uint32_t, Search>& Searches() {
  static auto* searches = new std::map<uint32_t, Search>();
  return *searches;
}
// Starts at 1, so a DTA full of zeros does not name the first search.
uint32_t g_next_search = 1;

// The 11-character FCB form: name padded to 8, extension to 3; a "*" fills
// the rest of its field with "?".
std::string FcbForm(const std::string& name) {
  std::string upper = DosUpper(name);
  std::string base = upper, ext;
  // "." and ".." stay whole; splitting them at the dot would leave an empty base name.
  if (upper != "." && upper != "..") {
    size_t dot = upper.find('.');
    if (dot != std::string::npos) {
      base = upper.substr(0, dot);
      ext = upper.substr(dot + 1);
    }
  }
  auto field = [](const std::string& s, size_t width) {
    std::string out;
    for (char c : s) {
      if (out.size() == width) break;
      if (c == '*') {
        out.append(width - out.size(), '?');
        break;
      }
      out.push_back(c);
    }
    out.append(width - out.size(), ' ');
    return out;
  };
  return field(base, 8) + field(ext, 3);
}

// "?" also matches the padding blanks, so "A?.TXT" finds A.TXT. "*" alone leaves the extension
// blank and finds only names without one, while "*.*" finds everything.
bool FcbMatch(const std::string& pattern, const std::string& fcb) {
  for (size_t i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != fcb[i]) return false;
  return true;
}

Found Describe(const std::string& dos_name, const struct stat& st) {
  Found f;
  f.name = dos_name;
  if (S_ISDIR(st.st_mode)) {
    f.attributes = dos_attr::kDirectory;
    // Read-only means that no write bit is set for owner, group or others; it does not test what
    // this process may do.
    if ((st.st_mode & 0222) == 0) f.attributes |= dos_attr::kReadOnly;
  } else {
    f.attributes = dos_attr::kArchive;
    if ((st.st_mode & 0222) == 0) f.attributes |= dos_attr::kReadOnly;
    // The DTA has 32 bits for the size, so larger files show FFFFFFFFh. Directories keep 0.
    f.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
  }
  DosDateTime(st.st_mtime, f.time, f.date);
  return f;
}

// Hidden, system and directory entries appear only when their bit is in the search attributes. The
// bits add to plain files: 10h finds directories and files alike.
bool Wanted(uint8_t entry, uint8_t search) {
  uint8_t special = entry & (dos_attr::kHidden | dos_attr::kSystem | dos_attr::kDirectory);
  return (special & ~search) == 0;
}

void WriteFound(FarPtr at, const Found& f) {
  Memory& m = Mem();
  m.SetByte(at.Seg, uint16_t(at.Ofs + dta::kAttribute), f.attributes);
  m.SetWord(at.Seg, uint16_t(at.Ofs + dta::kTime), f.time);
  m.SetWord(at.Seg, uint16_t(at.Ofs + dta::kDate), f.date);
  m.SetDword(at.Seg, uint16_t(at.Ofs + dta::kSize), f.size);
  // The field holds 13 bytes; clearing it and copying at most 12 leaves a closing zero even after
  // a full 8.3 name.
  std::memset(m.At(at.Seg, uint16_t(at.Ofs + dta::kName)), 0, 13);
  std::memcpy(m.At(at.Seg, uint16_t(at.Ofs + dta::kName)), f.name.data(),
              std::min<size_t>(f.name.size(), 12));
}

uint16_t Deliver(FarPtr at, uint32_t id) {
  auto it = Searches().find(id);
  if (it == Searches().end()) return dos_error::kNoMoreFiles;
  // The position lives in the DTA, not in the search, so a program that saves and restores its DTA
  // resumes where that copy stood.
  uint16_t index = Mem().Word(at.Seg, uint16_t(at.Ofs + 0x0D));
  if (index >= it->second.entries.size()) {
    // A finished search is dropped at once; further calls with its id get the same "no more
    // files".
    Searches().erase(it);
    return dos_error::kNoMoreFiles;
  }
  WriteFound(at, it->second.entries[index]);
  Mem().SetWord(at.Seg, uint16_t(at.Ofs + 0x0D), uint16_t(index + 1));
  return 0;
}

}  // namespace

// Decides whether a host name can be shown to DOS at all: one dot at most, 8 and 3 characters,
// plain ASCII. Lower case is accepted, since callers fold it.
bool IsDos83Name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string::npos) return false;
  static const char kBad[] = " \"*+,/:;<=>?[\\]|";
  for (char c : name) {
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x80) return false;
    if (c != '.' && std::strchr(kBad, c)) return false;
  }
  return true;
}

bool DosWildcardMatch(const std::string& pattern, const std::string& name) {
  return FcbMatch(FcbForm(pattern), FcbForm(name));
}

void ResetDosFind() {
  Searches().clear();
  g_next_search = 1;
}

uint16_t DosFindFirst(const std::string& pattern, uint8_t attributes, FarPtr at) {
  size_t sep = pattern.find_last_of("\\/:");
  std::string dir_part = sep == std::string::npos ? "" : pattern.substr(0, sep + 1);
  std::string name_part = sep == std::string::npos ? pattern : pattern.substr(sep + 1);
  DosName dir;
  // The added "." makes the directory part a name of its own: "C:" becomes "C:." and an empty part
  // becomes ".".
  if (uint16_t e = ResolveDosName(dir_part + ".", dir)) return e;
  struct stat st;
  if (stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos_error::kPathNotFound;
  // A search for the volume label alone finds nothing; the label bit combined with others searches
  // as usual.
  if (name_part.empty() || attributes == dos_attr::kVolume) return dos_error::kNoMoreFiles;
  std::string want = FcbForm(name_part);

  Search search;
  // The root directory has no "." and ".." entries, so they are offered only below it and only
  // when directories are wanted.
  if (!dir.parts.empty() && (attributes & dos_attr::kDirectory)) {
    for (const char* special : {".", ".."}) {
      std::string host = dir.host + "/" + special;
      if (FcbMatch(want, FcbForm(special)) && stat(host.c_str(), &st) == 0)
        search.entries.push_back(Describe(special, st));
    }
  }
  // Host names in order; the first spelling of each DOS name that opening it
  // would reach (an exact upper-case spelling wins, else the smallest).
  std::vector<std::string> names;
  // A directory that cannot be opened simply adds no names.
  if (DIR* d = opendir(dir.host.c_str())) {
    while (dirent* e = readdir(d))
      if (IsDos83Name(e->d_name)) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> chosen;
  for (const std::string& n : names) {
    std::string upper = DosUpper(n);
    auto it = chosen.find(upper);
    // With "Foo" and "foo" on the host, "Foo" sorts first and is kept; "FOO" would replace either.
    if (it == chosen.end() || n == upper) chosen[upper] = n;
  }
  for (const std::string& n : names) {
    std::string upper = DosUpper(n);
    if (chosen[upper] != n || !FcbMatch(want, FcbForm(upper))) continue;
    std::string host = dir.host + (dir.host.back() == '/' ? "" : "/") + n;
    // Skips entries that vanished since the listing, links without a target, and whatever
    // StaysOnDrive refuses.
    if (stat(host.c_str(), &st) != 0 || !StaysOnDrive(dir.drive, host)) continue;
    Found f = Describe(upper, st);
    if (Wanted(f.attributes, attributes)) search.entries.push_back(f);
  }
  // Returns before the DTA is written, so a search without a match leaves its contents alone.
  if (search.entries.empty()) return dos_error::kNoMoreFiles;

  uint32_t id = g_next_search++;
  Searches()[id] = std::move(search);
  while (Searches().size() > kSearchesKept) Searches().erase(Searches().begin());
  Memory& m = Mem();
  // Clears the 21 bytes that DOS reserves for its own search data. They take the drive (1 for A:),
  // the pattern at +1, the attributes at +0Ch, the position at +0Dh and the id at +0Fh.
  std::memset(m.At(at), 0, 0x15);
  m.SetByte(at.Seg, at.Ofs, uint8_t(dir.drive + 1));
  std::memcpy(m.At(at.Seg, uint16_t(at.Ofs + 1)), want.data(), 11);
  m.SetByte(at.Seg, uint16_t(at.Ofs + 0x0C), attributes);
  m.SetWord(at.Seg, uint16_t(at.Ofs + 0x0D), 0);
  m.SetDword(at.Seg, uint16_t(at.Ofs + 0x0F), id);
  return Deliver(at, id);
}

// The stored pattern and attributes are not read again. An id that is no longer kept ends the
// search with "no more files".
uint16_t DosFindNext(FarPtr at) {
  return Deliver(at, Mem().Dword(at.Seg, uint16_t(at.Ofs + 0x0F)));
}

}  // namespace pc
