// Writing a node's PC-Express board files from readable settings: the
// caller's drop file, the node's board configuration, the conference file
// and the call counters. boardfile, the launcher and the node host all write
// them through here, with boardfile's option names.
#pragma once
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

// A setting the door cannot use, or a file that cannot be had.
struct BoardError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Conference {
  std::string name, dir;
  bool msg_base = true;
};

struct BoardSettings {
  std::string dir;  // host directory of the board files
  int node = 0;
  bool update = false;  // start from the files already in dir
  bool drop_file = true, board_config = true;
  bool conferences_file = true, counters_file = true;  // CONFER.CFG, BBS.DAT
  int local = -1;                                      // -1 not given, 0 remote, 1 local
  std::map<std::string, std::string> values;           // option -> value
  std::vector<Conference> conferences;
  bool conferences_given = false;
};

// The write options' help, one line each.
extern const char kBoardOptionsHelp[];

// Takes the option at args[i] (and its value, advancing i) into `s`; false
// when it is not a board-file option. A value missing is a BoardError.
bool TakeBoardOption(const std::vector<std::string>& args, size_t& i, BoardSettings& s);

// Checks every value, then writes the files. Texts longer than their field
// are cut, with one warning each. Throws BoardError before writing anything
// when a value does not fit or --update finds no files to start from.
void WriteBoardFiles(const BoardSettings& s, std::vector<std::string>& warnings);

// A node made ready for a call: the caller's drop file written fresh; the
// node's board configuration, the conference file and the call counters
// written from `s` when missing, else kept (board options given in `s` are
// applied to the configuration when `apply_config`).
void PrepareNode(const BoardSettings& s, std::vector<std::string>& warnings,
                 bool apply_config = true);

// The drop file of `node` in `dir`, as the door left it; empty when missing
// or short.
std::vector<uint8_t> ReadDropFile(const std::string& dir, int node);

// The whole file (a regular file of a bounded size, see ReadBoardFile);
// false when it cannot be read, with the reason in `error` if given.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr);

std::string BoardFilePath(const std::string& dir, const std::string& name);

}  // namespace tools
