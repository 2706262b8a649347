// One case of a line read: what arrives, the options and limits, and what
// the read gives back (the line, CommStatus, the characters left waiting).
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

namespace kit {

struct LineCase {
  const char* name;
  std::string input;
  uint16_t options;
  uint8_t max_len;
  const char* terminators;
  std::string line;
  uint16_t status;
  uint16_t left;
};

inline void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace kit
