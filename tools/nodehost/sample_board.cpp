#include "tools/nodehost/sample_board.h"

#include <cstdio>
#include <filesystem>

namespace nodehost {

namespace fs = std::filesystem;

// Every node's configuration, the conference file and the call counters,
// made the first time and kept after that.
void SetUpSampleBoard(HostOptions& o) {
  std::error_code failed;
  fs::create_directories(o.board, failed);
  if (failed) Fail("cannot make the board directory " + o.board + ": " + failed.message());
  o.board = fs::canonical(o.board).string();
  if (o.log.empty()) o.log = tools::BoardFilePath(o.board, "nodehost.log");
  tools::BoardSettings& s = o.board_files;
  s.dir = o.board;
  if (!s.values.count("--board-name")) s.values["--board-name"] = "Cyclone Demo Board";
  if (!s.values.count("--display-dir")) s.values["--display-dir"] = "C:\\";
  if (!s.values.count("--minutes")) s.values["--minutes"] = std::to_string(o.minutes);
  if (!s.conferences_given) s.conferences.push_back({"Main Board", "C:\\MAIN\\", true});
  for (int n = o.first_node; n <= o.last_node; ++n) {
    tools::BoardSettings node = s;
    node.node = n;
    node.drop_file = false;
    node.board_config =
        !fs::exists(tools::BoardFilePath(o.board, "EXPRESS.CF" + std::to_string(n)));
    node.conferences_file = !fs::exists(tools::BoardFilePath(o.board, "CONFER.CFG"));
    node.counters_file = !fs::exists(tools::BoardFilePath(o.board, "BBS.DAT"));
    std::vector<std::string> warnings;
    try {
      tools::WriteBoardFiles(node, warnings);
    } catch (const tools::BoardError& e) {
      Fail(e.what());
    }
    for (const std::string& w : warnings)
      std::fprintf(stderr, "nodehost: warning: %s\n", w.c_str());
  }
}

}  // namespace nodehost
