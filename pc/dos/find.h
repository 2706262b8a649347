// Find first / find next (int 21h 4Eh, 4Fh) over host directories. Only host
// names that are valid 8.3 DOS names are found (longer names are skipped, so
// every name found can be opened again as found); they are given in upper
// case, and when several host names fold to one DOS name only the one that
// opening that name reaches is listed. The search state lives in the DTA's
// reserved bytes.
#pragma once
#include <cstdint>
#include <string>

#include "pc/core/memory.h"

namespace pc {

// DTA record layout.
namespace dta {
constexpr uint16_t kAttribute = 0x15;
constexpr uint16_t kTime = 0x16;
constexpr uint16_t kDate = 0x18;
constexpr uint16_t kSize = 0x1A;
constexpr uint16_t kName = 0x1E;  // 13 bytes, zero-terminated
constexpr uint16_t kBytes = 0x2B;
}  // namespace dta

uint16_t DosFindFirst(const std::string& pattern, uint8_t attributes, FarPtr dta_at);
uint16_t DosFindNext(FarPtr dta_at);
void ResetDosFind();

// True when `name` is a valid 8.3 DOS file name.
bool IsDos83Name(const std::string& name);
// DOS wildcard match of an 8.3 name against a pattern (* and ?), without
// regard to case.
bool DosWildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace pc
