#include "pc/dos/folded_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/dos/names.h"

namespace pc {
namespace {

// A directory read: the hashes of its upper-case names, sorted, and the
// times that tell whether it is still as read.
struct Listing {
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  std::vector<uint64_t> names;
};

// A few directories are searched again and again (the current one, the
// board's); a bigger one is read each time rather than kept.
constexpr size_t kListings = 4;
constexpr size_t kMostNames = 1 << 16;

struct Kept {
  std::array<Listing, kListings> listing;
  size_t next = 0;
  std::chrono::milliseconds settle{3000};  // over the 2 s of FAT's times
};

Kept& Cache() {
  static auto* kept = new Kept();
  return *kept;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool StillAsRead(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && SameTime(l.mtime, st.st_mtim) &&
         SameTime(l.ctime, st.st_ctim);
}

uint64_t NameHash(const std::string& upper) {
  return std::hash<std::string>()(upper);
}

// No change since `settle` before now: one made after the read moves the times.
bool Settled(const struct stat& st) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto latest = std::max(ns(st.st_mtim), ns(st.st_ctim));
  return ns(now) - latest >= Cache().settle;
}

}  // namespace

std::string FindFoldedName(const std::string& dir, const struct stat* dir_st,
                           const std::string& upper, unsigned char& type) {
  type = DT_UNKNOWN;
  Kept& kept = Cache();
  struct stat st;
  bool have_stat = dir_st ? (st = *dir_st, true) : stat(dir.c_str(), &st) == 0;
  if (have_stat) {
    for (const Listing& l : kept.listing)
      if (l.dir == dir && StillAsRead(l, st)) {
        if (!std::binary_search(l.names.begin(), l.names.end(), NameHash(upper))) return "";
        break;  // there is one (or a name of the same hash): read the entries
      }
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string best;
  std::vector<uint64_t> names;
  bool keep = have_stat && Settled(st);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string folded = DosUpper(n);
    if (keep) {
      names.push_back(NameHash(folded));
      keep = names.size() <= kMostNames;
    }
    if (folded == upper && (best.empty() || n < best)) {
      best = n;
      type = e->d_type;
    }
  }
  closedir(d);
  if (keep) {
    std::sort(names.begin(), names.end());
    auto same = std::find_if(kept.listing.begin(), kept.listing.end(),
                             [&](const Listing& l) { return l.dir == dir; });
    Listing& l = same != kept.listing.end() ? *same : kept.listing[kept.next];
    if (same == kept.listing.end()) kept.next = (kept.next + 1) % kListings;
    l.dir = dir;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.mtime = st.st_mtim;
    l.ctime = st.st_ctim;
    l.names = std::move(names);
  }
  return best;
}

void SetFoldedNamesSettleTime(std::chrono::milliseconds settle) {
  Cache().settle = settle;
}

void ForgetFoldedNames() {
  for (Listing& l : Cache().listing) l = Listing();
}

}  // namespace pc
