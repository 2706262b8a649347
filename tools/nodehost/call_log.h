// The call log: one line per event, timestamped, on standard output and
// appended to the log file.
#pragma once
#include <ctime>
#include <string>

namespace nodehost {

std::string Timestamp(std::time_t t);

// A call's line in the log once it is over: "call node=N caller=..." with
// how it ended (the door's exit code, "lost", "cut-off") and the minutes
// the drop file left.
std::string CallLine(int node, const std::string& caller, const std::string& transport,
                     const std::string& peer, std::time_t start, const std::string& how,
                     const std::string& minutes_left);

class CallLog {
 public:
  void Open(std::string path);
  const std::string& Path() const { return path_; }
  void Line(const std::string& line) const;

 private:
  std::string path_;
};

}  // namespace nodehost
