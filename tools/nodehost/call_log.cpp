/*
 * Stamps each event in local time and writes it to standard output, then to the file once Open has
 * given a path.
 */
#include "tools/nodehost/call_log.h"

#include <cstdio>

namespace nodehost {

std::string Timestamp(std::time_t t) {
  char buf[32];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void CallLog::Open(std::string path) {
  path_ = std::move(path);
  if (FILE* f = std::fopen(path_.c_str(), "a")) std::fclose(f);
}

void CallLog::Line(const std::string& line) const {
  std::string text = Timestamp(std::time(nullptr)) + " " + line + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (path_.empty()) return;
  // Opened anew for each line, so a log renamed meanwhile is simply created again.
  if (FILE* f = std::fopen(path_.c_str(), "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace nodehost
