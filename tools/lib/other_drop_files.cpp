/*
 * Reads a caller's details from a DOOR32.SYS or DOOR.SYS file and turns them into board settings.
 * ReadOtherDropFile tells the two apart by the first line alone, since DOOR.SYS begins with a COM
 * port, and hands the lines to Door32 or DoorSys, which throw BoardError on a field they cannot
 * use. AddCallSettings then fills a BoardSettings from the result, keeping option values already
 * there.
 */
#include "tools/lib/other_drop_files.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tools {
namespace {

// Lines end in CR LF, or LF only on Unix boards.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BoardError("cannot read " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Line numbers count from 1, so n must not be 0. A line past the end reads as empty text.
struct File {
  const char* kind;
  std::vector<std::string> lines;

  std::string Text(size_t n) const { return n <= lines.size() ? Trim(lines[n - 1]) : ""; }
  bool Has(size_t n) const { return n <= lines.size() && !Text(n).empty(); }
  long Number(size_t n, const char* what) const {
    std::string t = Text(n);
    // strtol reports overflow through errno, so it is cleared first. The whole text must be a
    // number: 38400 passes, while 12a leaves end at the a and is refused.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end != 0 || errno)
      throw BoardError(std::string(kind) + " line " + std::to_string(n) + " (" + what +
                       ") is not a number: '" + t + "'");
    return v;
  }
};

bool StartsWithCom(const std::string& line) {
  return line.size() >= 3 && (line[0] | 0x20) == 'c' && (line[1] | 0x20) == 'o' &&
         (line[2] | 0x20) == 'm';
}

OtherCall Door32(const File& f) {
  if (f.lines.size() < 11)
    throw BoardError("DOOR32.SYS has " + std::to_string(f.lines.size()) + " lines, not 11");
  OtherCall c;
  c.kind = OtherCall::Kind::Door32;
  c.comm_type = int(f.Number(1, "comm type"));
  if (c.comm_type < 0 || c.comm_type > 2)
    throw BoardError("DOOR32.SYS line 1 (comm type) is 0, 1 or 2, not " + f.Text(1));
  c.local = c.comm_type == 0;
  c.handle = int(f.Number(2, "comm handle"));
  c.baud = f.Number(3, "baud rate");
  c.name = f.Has(7) ? f.Text(7) : f.Text(6);
  c.security = f.Number(8, "security level");
  c.minutes = f.Number(9, "minutes left");
  c.ansi = f.Number(10, "emulation") != 0;
  c.node = f.Number(11, "node number");
  return c;
}

OtherCall DoorSys(const File& f) {
  if (f.lines.size() < 20)
    throw BoardError("DOOR.SYS has " + std::to_string(f.lines.size()) + " lines, not 31");
  OtherCall c;
  c.kind = OtherCall::Kind::DoorSys;
  std::string port = f.Text(1);  // "COM1:"
  // ReadOtherDropFile has checked that the line starts with COM, so substr(3) stays in range:
  // COM1: leaves "1:" and then "1".
  std::string digits = port.substr(3);
  if (!digits.empty() && digits.back() == ':') digits.pop_back();
  char* end = nullptr;
  c.com = int(std::strtol(digits.c_str(), &end, 10));
  // Empty digits convert to 0 with nothing left over, so without the first test COM: alone would
  // pass for the local port.
  if (digits.empty() || *end != 0 || c.com < 0)
    throw BoardError("DOOR.SYS line 1 (port) is COM0: to COM8:, not '" + port + "'");
  c.local = c.com == 0;
  c.baud = f.Number(2, "baud rate");
  c.node = f.Number(4, "node number");
  c.name = f.Text(10);
  c.location = f.Text(11);
  c.phone = f.Text(12);
  // Line 14 is the caller's password: it is not read.
  c.security = f.Number(15, "security level");
  c.calls = f.Number(16, "total calls");
  c.minutes = f.Number(19, "minutes left");
  c.ansi = f.Text(20) == "GR";
  if (f.Has(21)) c.screen_length = f.Number(21, "page length");
  return c;
}

}  // namespace

OtherCall ReadOtherDropFile(const std::string& path) {
  File f{"DOOR32.SYS", Lines(path)};
  // An empty file goes to Door32 too, whose line count refuses it.
  if (!f.lines.empty() && StartsWithCom(f.lines[0])) {
    f.kind = "DOOR.SYS";
    return DoorSys(f);
  }
  return Door32(f);
}

void AddCallSettings(const OtherCall& call, BoardSettings& s) {
  // Unlike the options below, local is overwritten whatever the settings held.
  s.local = call.local ? 1 : 0;
  auto set = [&](const char* option, const std::string& value) {
    // An option already in the settings wins, so those meant to override the call must be there
    // first.
    if (!s.values.count(option)) s.values[option] = value;
  };
  set("--name", call.name);
  if (!call.location.empty()) set("--city", call.location);
  if (!call.phone.empty()) set("--phone", call.phone);
  set("--security", std::to_string(call.security));
  set("--minutes", std::to_string(call.minutes));
  set("--ansi", call.ansi ? "on" : "off");
  set("--baud", std::to_string(call.baud));
  set("--locked", std::to_string(call.baud));
  set("--com", "1");
  // A negative count or length is left out, so no such option is set.
  if (call.calls >= 0) set("--calls", std::to_string(call.calls));
  if (call.screen_length >= 0) set("--screen-length", std::to_string(call.screen_length));
}

}  // namespace tools
