// Runs the built door as a process: environment, standard input, exit code.
#pragma once
#include <string>
#include <vector>

namespace door_test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string output;  // standard output and error
};

std::string DoorPath();
// Runs `argv` (argv[0] is the program) with the current environment plus
// `env` (NAME=VALUE), feeding `input` on standard input.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, int timeout_seconds = 60);
// The same with a terminal (a pty) as standard input, on which `keys` are
// typed as the sysop types on the console; the door reads its keyboard only
// from a terminal. Standard output and error are still collected.
ProcessResult RunProcessAtTerminal(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, const std::string& keys,
                                   int timeout_seconds = 60);
std::string ReadFile(const std::string& path);
// A new temporary board directory with a node's board files written by the
// boardfile tool with `options`.
std::string MakeBoard(const std::vector<std::string>& options);
std::string TempDir();
// The DOS name of a host path on drive C: (which is /).
std::string DosPath(const std::string& host);
// Row `row` (1-based) of a BIN screen image, characters only, 80 columns.
std::string DumpRow(const std::string& dump, int row);
// The attribute of a cell of a BIN screen image.
unsigned char DumpAttr(const std::string& dump, int column, int row);

}  // namespace door_test
