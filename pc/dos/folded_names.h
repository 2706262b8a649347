// The case-insensitive search of a host directory, with what a search learnt
// kept while the directory stays unchanged: a name that is not there then
// costs one stat of the directory, not a read of all its entries.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <string>

namespace pc {

// The smallest entry of the host directory `dir` whose upper-case form (ASCII
// letters only) is `upper`; "" when there is none. `type` is its d_type.
// `dir_st` is the directory's stat taken just before, or null.
std::string FindFoldedName(const std::string& dir, const struct stat* dir_st,
                           const std::string& upper, unsigned char& type);

// A directory's entries are kept only once it has not changed for this long
// before they were read: a change within the file system's time granularity
// might not show in the directory's times. Tests shorten it.
void SetFoldedNamesSettleTime(std::chrono::milliseconds settle);
// Drops what was kept (a new machine).
void ForgetFoldedNames();

}  // namespace pc
