/*
 * Fills in the board settings the options leave open and writes only those files that do not exist
 * yet, so a later start does not overwrite what is there. SetUpSampleBoard fixes the board's path
 * first, because SampleBoard and the node paths are built from it. It then writes the shared
 * files, and last gives each node in the range its directory, links and configuration.
 */
#include "tools/nodehost/sample_board.h"

#include <cstdio>
#include <filesystem>

namespace nodehost {

namespace fs = std::filesystem;

tools::BoardSettings SampleBoard(const HostOptions& o) {
  tools::BoardSettings s = o.board_files;
  s.dir = o.board;
  // A default goes in only when the key is absent, so a value from the options stays even if it is
  // empty.
  if (!s.values.count("--board-name")) s.values["--board-name"] = "Cyclone Demo Board";
  if (!s.values.count("--display-dir")) s.values["--display-dir"] = "C:\\";
  if (!s.values.count("--minutes")) s.values["--minutes"] = std::to_string(o.minutes);
  // The test is the flag and not an empty list: conferences given as none stay none.
  if (!s.conferences_given) s.conferences.push_back({"Main Board", "C:\\MAIN\\", true});
  return s;
}

namespace {

const char* const kSharedFiles[] = {"CONFER.CFG", "BBS.DAT"};

std::string NodeDirName(int node) {
  return "NODE" + std::to_string(node);
}

void WriteOrFail(const tools::BoardSettings& s) {
  std::vector<std::string> warnings;
  try {
    tools::WriteBoardFiles(s, warnings);
  } catch (const tools::BoardError& e) {
    Fail(e.what());
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "nodehost: warning: %s\n", w.c_str());
}

}  // namespace

NodePlace PlaceOfNode(const std::string& board, int node) {
  if (node <= 9) return {board, "C:\\", node};
  return {tools::BoardFilePath(board, NodeDirName(node)), "C:\\" + NodeDirName(node) + "\\",
          node % 10};
}

bool PrepareNodeDirectory(const std::string& board, int node, std::string& error) {
  if (node <= 9) return true;
  std::string dir = PlaceOfNode(board, node).dir;
  std::error_code failed;
  fs::create_directories(dir, failed);
  if (failed) {
    error = "cannot make " + dir + ": " + failed.message();
    return false;
  }
  // Relative links stay inside drive C:, which the door follows.
  for (const char* name : kSharedFiles) {
    fs::path link = fs::path(dir) / name;
    fs::path target = fs::path("..") / name;
    // A link that already has the right relative target is left alone; anything else under the
    // name is replaced.
    if (fs::is_symlink(fs::symlink_status(link, failed)) &&
        fs::read_symlink(link, failed) == target)
      continue;
    // The result of this removal is not looked at: create_symlink sets `failed` anew, and reports
    // an error if the name is still taken.
    fs::remove(link, failed);
    fs::create_symlink(target, link, failed);
    if (failed) {
      error = "cannot link " + link.string() + ": " + failed.message();
      return false;
    }
  }
  return true;
}

// Every node's configuration, the conference file and the call counters,
// made the first time and kept after that: the sysop's changes to them last.
void SetUpSampleBoard(HostOptions& o) {
  std::error_code failed;
  fs::create_directories(o.board, failed);
  if (failed) Fail("cannot make the board directory " + o.board + ": " + failed.message());
  // canonical needs an existing path, so it comes after create_directories.
  o.board = fs::canonical(o.board).string();
  if (o.log.empty()) o.log = tools::BoardFilePath(o.board, "nodehost.log");
  const tools::BoardSettings s = SampleBoard(o);
  // The board's shared files first: every node's directory links to them.
  tools::BoardSettings shared = s;
  shared.drop_file = false;
  shared.board_config = false;
  shared.conferences_file = !fs::exists(tools::BoardFilePath(o.board, "CONFER.CFG"));
  shared.counters_file = !fs::exists(tools::BoardFilePath(o.board, "BBS.DAT"));
  // With both files present nothing shared is written; with one missing, only that one is.
  if (shared.conferences_file || shared.counters_file) WriteOrFail(shared);
  for (int n = o.first_node; n <= o.last_node; ++n) {
    std::string error;
    if (!PrepareNodeDirectory(o.board, n, error)) Fail(error);
    NodePlace place = PlaceOfNode(o.board, n);
    if (fs::exists(tools::BoardFilePath(place.dir, "EXPRESS.CF" + std::to_string(place.door_node))))
      continue;
    tools::BoardSettings node = s;
    node.dir = place.dir;
    // The file is named by the door's digit, matching the existence test above.
    node.node = place.door_node;
    node.drop_file = false;
    node.conferences_file = false;
    node.counters_file = false;
    WriteOrFail(node);
  }
}

}  // namespace nodehost
