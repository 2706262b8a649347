// Starting the door for a caller on a node: the board directory as a
// confined drive C: (also PCEXPRESS), the caller's wire as COM1 and the node
// as -N. The launcher and the node host both start it through here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct DoorStart {
  std::string door;                // the door program
  std::string board_dir;           // host directory: drive C: and the current directory
  std::string wire;                // DOORPC_COM1
  std::string pcexpress = "C:\\";  // the node's files, as a DOS path on C:
  int node = 0;
  std::vector<std::string> switches;  // more of the door's switches
};

// The door beside the running program.
std::string DoorBesideMe();
// NAME=VALUE settings added to the environment.
std::vector<std::string> DoorEnvironment(const DoorStart& start);
std::vector<std::string> DoorArguments(const DoorStart& start);
// Becomes the door (its exit code is then the caller's); returns only when
// it cannot, with `error` set.
void ExecDoor(const DoorStart& start, std::string& error);

// The wire options for a caller's line.
std::string WireOptions(bool telnet, bool utf8);

// Terminals that draw CP437 themselves (the BBS terminals and ANSI-BBS
// emulations); any other terminal type is given UTF-8. Matched without
// regard to case.
bool Cp437Terminal(std::string_view terminal_type);

}  // namespace tools
