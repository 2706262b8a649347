// The sysop's keys from a real terminal: tmux runs the machine and types.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/shell_util.h"

namespace pc {
namespace {

using test_util::Tmux;
using test_util::WaitFor;

// A file that does not exist yet reads as an empty string, so callers can poll for it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KeyboardTmuxTest, KeysTypedOnARealTerminalBecomeBiosKeyWords) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  char dir_template[] = "/tmp/key_echo_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template, log = dir + "/keys";
  Tmux tmux(dir + "/tmux");
  tmux("new-session -d -x 80 -y 25 'env DOORPC_CONSOLE=tty " + std::string(DOOR_BIN_DIR) +
       "/pc_key_echo " + log + "; sleep 30'");
  // Keys are sent only after the program has written its first line, so none is typed before it
  // runs.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("ready") == 0; }, 30));

  struct Key {
    const char* name;  // as tmux names it
    // The key word and the modifier bits, both in hex: C-Up is 8D00/4, with 4 for Ctrl.
    const char* logged;
  } keys[] = {
      {"x", "2D78/0"},      {"A", "1E41/2"},      {"Enter", "1C0D/0"}, {"Tab", "0F09/0"},
      {"BSpace", "0E08/0"}, {"Escape", "011B/0"}, {"Up", "4800/0"},    {"S-Up", "4800/2"},
      {"C-Up", "8D00/4"},   {"M-Left", "9B00/8"}, {"M-x", "2D00/8"},   {"Home", "4700/0"},
      {"End", "4F00/0"},    {"PPage", "4900/0"},  {"NPage", "5100/0"}, {"IC", "5200/0"},
      {"DC", "5300/0"},     {"F1", "3B00/0"},     {"F5", "3F00/0"},    {"F10", "4400/0"},
      {"F12", "8600/0"},    {"S-F1", "5400/2"},   {"C-F2", "5F00/4"},  {"M-F3", "6A00/8"},
      {"BTab", "0F00/2"},   {"C-a", "1E01/4"},
  };
  // Built up in the order of sending, so the final comparison also catches lost, doubled or
  // swapped keys.
  std::string expected = "ready\n";
  for (const Key& k : keys) {
    tmux(std::string("send-keys ") + k.name);
    // A pause between keys, so that Esc is not taken for the start of Alt.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    expected += std::string(k.logged) + "\n";
  }
  // No entry in the table logs 1071/0, so that line marks the end: once it is there, the keys
  // before it have been handled.
  tmux("send-keys q");
  expected += "1071/0\n";
  bool done = WaitFor([&] { return ReadFile(log).find("1071/0") != std::string::npos; }, 30);
  // The log is read before the cleanup, and the assertions come after it, so a failed run leaves
  // no files behind and can still print what was logged.
  std::string got = ReadFile(log);
  tmux.Stop();
  unlink(log.c_str());
  rmdir(dir.c_str());
  ASSERT_TRUE(done) << got;
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace pc
