#include "tools/lib/other_drop_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/lib/board_file_read.h"
#include "tools/lib/caller_name.h"

namespace tools {
namespace {

// A drop file is a few dozen short lines.
constexpr size_t kDropFileLimit = 64 * 1024;

// Lines end in CR LF, or LF only on Unix boards; a board that writes UTF-8
// may start the file with a byte-order mark.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadBoardFile(path, kDropFileLimit, bytes, error)) throw BoardError(error);
  std::string text(bytes.begin(), bytes.end());
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A line as a message quotes it: bytes outside printable ASCII as \xNN, so
// nothing of the file reaches the sysop's terminal as it stands.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "'";
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

struct File {
  const char* kind;
  std::vector<std::string> lines;

  std::string Text(size_t n) const { return n <= lines.size() ? Trim(lines[n - 1]) : ""; }
  bool Has(size_t n) const { return n <= lines.size() && !Text(n).empty(); }
  std::string Line(size_t n, const char* what) const {
    return std::string(kind) + " line " + std::to_string(n) + " (" + what + ")";
  }
  // A whole number in min..max (the range of the field it goes into).
  long Number(size_t n, const char* what, long min = INT32_MIN, long max = INT32_MAX) const {
    std::string t = Text(n);
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end != 0) throw BoardError(Line(n, what) + " is not a number: " + Quoted(t));
    if (errno || v < min || v > max)
      throw BoardError(Line(n, what) + " is " + std::to_string(min) + ".." + std::to_string(max) +
                       ", not " + Quoted(t));
    return v;
  }
  // A text about the caller, in CP437 and without control characters.
  std::string CallerText(size_t n) const { return CallerTextCp437(Text(n)); }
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
  c.comm_type = int(f.Number(1, "comm type", 0, 2));
  c.local = c.comm_type == 0;
  c.handle = int(f.Number(2, "comm handle", -1, INT_MAX));
  c.baud = f.Number(3, "baud rate");
  c.name = f.CallerText(f.Has(7) ? 7 : 6);
  c.security = f.Number(8, "security level");
  c.minutes = f.Number(9, "minutes left");
  c.ansi = f.Number(10, "emulation") != 0;
  c.node = f.Number(11, "node number");
  return c;
}

OtherCall DoorSys(const File& f) {
  // The lines up to the graphics mode (20) are read; the rest may be missing.
  if (f.lines.size() < 20)
    throw BoardError("DOOR.SYS has " + std::to_string(f.lines.size()) + " lines, not 20 or more");
  OtherCall c;
  c.kind = OtherCall::Kind::DoorSys;
  std::string port = f.Text(1);  // "COM1:"
  std::string digits = port.substr(3);
  if (!digits.empty() && digits.back() == ':') digits.pop_back();
  char* end = nullptr;
  long com = std::strtol(digits.c_str(), &end, 10);
  if (digits.empty() || *end != 0 || com < 0 || com > 8)
    throw BoardError("DOOR.SYS line 1 (port) is COM0: to COM8:, not " + Quoted(port));
  c.com = int(com);
  c.local = c.com == 0;
  c.baud = f.Number(2, "baud rate");
  c.node = f.Number(4, "node number");
  c.name = f.CallerText(10);
  c.location = f.CallerText(11);
  c.phone = f.CallerText(12);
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
