// The drop files that boards other than PC-Express hand a door: DOOR32.SYS
// (a socket or comm handle) and DOOR.SYS. Only the lines a launcher needs
// are read; the password line of DOOR.SYS is never read at all.
#pragma once
#include <string>

#include "tools/lib/board_writer.h"

namespace tools {

struct OtherCall {
  enum class Kind { Door32, DoorSys };
  Kind kind = Kind::Door32;
  bool local = false;
  int comm_type = 2;  // DOOR32.SYS: 0 local, 1 serial, 2 telnet
  int handle = -1;    // DOOR32.SYS: the inherited descriptor, -1 for none
  int com = 1;        // DOOR.SYS: the port number of "COMn:"
  long baud = 0;
  std::string name;  // the handle (alias) when the board gives one, else the real name
  std::string location, phone;
  long security = 0, minutes = 0;
  long calls = -1, screen_length = -1;  // -1: the file does not say
  bool ansi = true;
  long node = 0;
};

// Reads DOOR32.SYS or DOOR.SYS (told apart by the first line); throws
// BoardError naming the line that cannot be used.
OtherCall ReadOtherDropFile(const std::string& path);

// The caller's settings for the node's PC-Express drop file.
void AddCallSettings(const OtherCall& call, BoardSettings& s);

}  // namespace tools
