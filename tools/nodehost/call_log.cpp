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

std::string CallLine(int node, const std::string& caller, const std::string& transport,
                     const std::string& peer, std::time_t start, const std::string& how,
                     const std::string& minutes_left) {
  return "call node=" + std::to_string(node) + " caller=\"" + caller + "\" transport=" + transport +
         " peer=" + peer + " start=\"" + Timestamp(start) + "\" end=\"" +
         Timestamp(std::time(nullptr)) + "\" exit=" + how + " minutes_left=" + minutes_left;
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
  if (FILE* f = std::fopen(path_.c_str(), "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace nodehost
