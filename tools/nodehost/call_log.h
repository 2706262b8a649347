// The call log: one line per event, timestamped, on standard output and
// appended to the log file.
#pragma once
#include <ctime>
#include <string>

namespace nodehost {

std::string Timestamp(std::time_t t);

class CallLog {
 public:
  void Open(std::string path);
  const std::string& Path() const { return path_; }
  void Line(const std::string& line) const;

 private:
  std::string path_;
};

}  // namespace nodehost
