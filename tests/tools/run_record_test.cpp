// The node host's run record: a live host's lock keeps others off it; what
// a killed host wrote is there for the next one, whole.
#include "tools/nodehost/run_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/door/process.h"

namespace nodehost {
namespace {

RunState Sample() {
  RunState s;
  s.host = 4321;
  s.machine = "bbs-2";
  s.control_dir = "/tmp/my dir/nodehost.AbC123";
  s.tmux = "cyclone";
  s.tmux_pid = 999;
  s.calls.push_back({1, 1'700'000'000, 1234, "telnet", "127.0.0.1:4000", "Ann Raw"});
  s.calls.push_back({9, 1'700'000'100, -1, "ssh", "[::1]:22", "Bob"});
  return s;
}

void ExpectSame(const RunState& a, const RunState& b) {
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.machine, b.machine);
  EXPECT_EQ(a.control_dir, b.control_dir);
  EXPECT_EQ(a.tmux, b.tmux);
  EXPECT_EQ(a.tmux_pid, b.tmux_pid);
  ASSERT_EQ(a.calls.size(), b.calls.size());
  for (size_t i = 0; i < a.calls.size(); ++i) {
    EXPECT_EQ(a.calls[i].node, b.calls[i].node);
    EXPECT_EQ(a.calls[i].start, b.calls[i].start);
    EXPECT_EQ(a.calls[i].door, b.calls[i].door);
    EXPECT_EQ(a.calls[i].transport, b.calls[i].transport);
    EXPECT_EQ(a.calls[i].peer, b.calls[i].peer);
    EXPECT_EQ(a.calls[i].name, b.calls[i].name);
  }
}

// Runs `body` in a child process; its exit code (the child dies without
// any clean-up, as a killed host does).
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunRecord, AKilledHostsRecordIsTakenOverWhole) {
  std::string dir = door_test::TempDir();
  std::string path = RunRecordPath(dir, "bbs.example", "cyc lone/x");
  EXPECT_EQ(path, dir + "/nodehost.bbs_example.cyc_lone_x.run");
  EXPECT_TRUE(IsRunRecordName("nodehost.bbs_example.cyc_lone_x.run"));
  EXPECT_FALSE(IsRunRecordName("nodehost.log"));
  EXPECT_EQ(InChild([&] {
              RunRecord r;
              RunState nothing;
              if (!r.Take(path, nothing) || nothing.host != -1) return 1;
              r.Write(Sample());
              return 0;  // gone without Remove
            }),
            0);
  RunRecord next;
  RunState left;
  ASSERT_TRUE(next.Take(path, left));
  ExpectSame(left, Sample());
  // A shorter record replaces it whole.
  RunState mine;
  mine.host = getpid();
  next.Write(mine);
  EXPECT_EQ(InChild([&] {
              RunRecord other;
              RunState seen;
              return other.Take(path, seen) ? 1 : 0;  // held by this live process
            }),
            0);
  EXPECT_EQ(door_test::ReadFile(path), EncodeRunState(mine));
  next.Remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

TEST(RunRecord, ALiveHostsRecordIsLeftAlone) {
  std::string dir = door_test::TempDir();
  std::string path = RunRecordPath(dir, "bbs", "cyclone");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t live = fork();
  if (live == 0) {
    RunRecord r;
    RunState nothing;
    bool took = r.Take(path, nothing);
    r.Write(Sample());
    char c = took ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  RunRecord mine;
  RunState left;
  EXPECT_FALSE(mine.Take(path, left));
  EXPECT_EQ(left.host, -1);  // nothing of the live host's is handed over
  EXPECT_EQ(door_test::ReadFile(path), EncodeRunState(Sample()));
  (void)!write(done[1], "x", 1);
  waitpid(live, nullptr, 0);
  EXPECT_TRUE(mine.Take(path, left));  // its holder has gone
  ExpectSame(left, Sample());
  std::filesystem::remove_all(dir);
}

TEST(RunRecord, ARecordWithoutAHostIsNothing) {
  for (const char* text : {"", "garbage\n", "control /tmp/x\ncall 1 2 3 telnet p Ann\n"})
    EXPECT_EQ(DecodeRunState(text).host, -1) << text;
}

}  // namespace
}  // namespace nodehost
