// The launcher under boards that hand it more than a caller should have:
// the caller's socket on every standard handle, drop files that are no
// files, handles that are no lines.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"

namespace door_test {
namespace {

const char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

std::string Launch() {
  return std::string(DOOR_BIN_DIR) + "/launch";
}

std::string Door32(const std::string& handle, const std::string& comm_type = "2") {
  return comm_type + "\r\n" + handle +
         "\r\n57600\r\nInetd BBS 1.0\r\n7\r\nJane Q. Public\r\nJaneQ\r\n30\r\n25\r\n1\r\n4\r\n";
}

// An inetd-style board: the accepted socket is the launcher's standard
// input, output and error, and handle 5 of DOOR32.SYS as well. The caller
// sends what a terminal sends for Alt-J, the sysop's shell key, as the door
// starts and at its prompt: it must reach the door as the caller's key
// (which ends the front screen), never the sysop's keyboard, and the shell
// must not run.
TEST(HostileBoard, TheCallersSocketOnEveryStandardHandleIsNeverTheSysopsKeyboard) {
  std::string node = TempDir();
  std::string marker = node + "/the-shell-ran";
  std::string shell = node + "/shell.sh";
  std::ofstream(shell) << "#!/bin/sh\ntouch '" << marker << "'\n";
  chmod(shell.c_str(), 0755);
  std::ofstream(node + "/door32.sys", std::ios::binary) << Door32("5");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t board = fork();
  if (board == 0) {
    close(sv[0]);
    for (int fd : {0, 1, 2, 5}) dup2(sv[1], fd);
    if (sv[1] > 5) close(sv[1]);
    unsetenv("DOORPC_CONSOLE");  // as a board leaves it: the default
    setenv("DOORPC_SHELL", shell.c_str(), 1);
    setenv("TERM", "xterm", 1);
    std::string launch = Launch(), drop = node + "/door32.sys";
    execl(launch.c_str(), launch.c_str(), drop.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  // Typed ahead, while the door starts, and again at its prompt.
  ASSERT_EQ(write(sv[0], "\x1bj", 2), 2);
  std::string seen = ReadUntil(sv[0], kPrompt);
  EXPECT_NE(seen.find(kPrompt), std::string::npos) << seen;
  // The door may have ended at the first already.
  (void)send(sv[0], "\x1bj", 2, MSG_NOSIGNAL);
  // The door ends at the caller's key, without waiting in a read of its
  // standard input.
  EXPECT_EQ(WaitExit(board, 20), 0);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the caller started the sysop's shell";
  close(sv[0]);
  std::filesystem::remove_all(node);
}

struct Refusal {
  const char* what;
  std::function<void(const std::string& dir)> make;  // leaves dir/door32.sys and the rest
  const char* options;                               // more of launch's options
  const char* says;
};

// Each is refused at once with one line and exit code 2; none may hold the
// launcher (the run is killed after 20 s) or fill its memory.
TEST(HostileBoard, DropFilesAndHandlesThatAreNoneAreRefusedAtOnce) {
  const Refusal cases[] = {
      {"a FIFO as the drop file",
       [](const std::string& d) { mkfifo((d + "/door32.sys").c_str(), 0600); }, "",
       "door32.sys is a FIFO, not a regular file"},
      {"a directory as the drop file",
       [](const std::string& d) { std::filesystem::create_directory(d + "/door32.sys"); }, "",
       "door32.sys is a directory, not a regular file"},
      {"a link to /dev/zero as the drop file",
       [](const std::string& d) { symlink("/dev/zero", (d + "/door32.sys").c_str()); }, "",
       "door32.sys is a character device, not a regular file"},
      {"a drop file beyond any board's",
       [](const std::string& d) {
         std::ofstream(d + "/door32.sys", std::ios::binary)
             << Door32("-1") << std::string(70'000, ' ');
       },
       "", "door32.sys is larger than 65536 bytes"},
      {"a FIFO as the node's configuration, with a board option",
       [](const std::string& d) {
         std::ofstream(d + "/door32.sys", std::ios::binary) << Door32("-1", "0");
         mkfifo((d + "/EXPRESS.CF4").c_str(), 0600);
       },
       "--board-name 'Other BBS'", "EXPRESS.CF4 is a FIFO, not a regular file"},
      {"a handle that is a regular file",
       [](const std::string& d) {
         std::ofstream(d + "/door32.sys", std::ios::binary) << Door32("5");
       },
       "", "DOOR32.SYS line 2: handle 5 is a regular file, not a socket, pipe or terminal"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = TempDir();
    c.make(dir);
    std::ofstream(dir + "/plain") << "not a line\n";
    // Handle 5 is a regular file, as a broken board could leave it.
    std::string command =
        "exec 5<'" + dir + "/plain'; exec '" + Launch() + "' '" + dir + "/door32.sys' " + c.options;
    ProcessResult run = RunProcess({"/bin/bash", "-c", command}, {}, "", 20);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_TRUE(run.output.starts_with("launch: ")) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/PCEDOOR.DA4")) << "a board file was written";
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace door_test
