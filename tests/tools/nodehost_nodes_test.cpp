// Many nodes on a host and many hosts on a board: where a node's files are,
// the claims that keep two hosts from giving one node to two callers, and
// hosts on one board end to end (consoles without tmux).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tests/tools/nodehost_process.h"
#include "tools/nodehost/node_table.h"
#include "tools/nodehost/sample_board.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;
using nodehost::NodeTable;
using test_util::WaitFor;

constexpr const char* kPrompt = kFrontPrompt;

TEST(NodePlace, NodesAboveNineKeepTheirFilesInADirectoryOfTheirOwn) {
  struct Case {
    int node;
    std::string dir, pcexpress;
    int door_node;
  } cases[] = {{0, "/b", "C:\\", 0},
               {9, "/b", "C:\\", 9},
               {10, "/b/NODE10", "C:\\NODE10\\", 0},
               {23, "/b/NODE23", "C:\\NODE23\\", 3},
               {250, "/b/NODE250", "C:\\NODE250\\", 0}};
  for (const Case& c : cases) {
    nodehost::NodePlace p = nodehost::PlaceOfNode("/b", c.node);
    EXPECT_EQ(p.dir, c.dir) << c.node;
    EXPECT_EQ(p.pcexpress, c.pcexpress) << c.node;
    EXPECT_EQ(p.door_node, c.door_node) << c.node;
  }
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(SampleBoard, TenNodesAsEverAndTheOthersLinkedToTheBoardsFiles) {
  std::string dir = TempDir();
  nodehost::HostOptions small;
  small.board = dir + "/small";
  small.first_node = 0;
  small.last_node = 9;
  nodehost::SetUpSampleBoard(small);
  std::set<std::string> want = {"CONFER.CFG", "BBS.DAT"};
  for (int n = 0; n <= 9; ++n) want.insert("EXPRESS.CF" + std::to_string(n));
  EXPECT_EQ(Names(small.board), want);

  nodehost::HostOptions big;
  big.board = dir + "/big";
  big.first_node = 9;
  big.last_node = 23;
  nodehost::SetUpSampleBoard(big);
  std::set<std::string> top = Names(big.board);
  EXPECT_TRUE(top.count("EXPRESS.CF9") && top.count("CONFER.CFG") && top.count("BBS.DAT"));
  EXPECT_FALSE(top.count("EXPRESS.CF0") || top.count("EXPRESS.CF3"));
  for (int n = 10; n <= 23; ++n) {
    std::string node = big.board + "/NODE" + std::to_string(n);
    EXPECT_EQ(Names(node), (std::set<std::string>{"EXPRESS.CF" + std::to_string(n % 10),
                                                  "CONFER.CFG", "BBS.DAT"}))
        << node;
    // The shared files are the board's own, by a link that stays inside C:.
    for (const char* shared : {"CONFER.CFG", "BBS.DAT"}) {
      EXPECT_TRUE(fs::is_symlink(node + "/" + shared));
      EXPECT_EQ(fs::read_symlink(node + "/" + shared), fs::path("..") / shared);
      EXPECT_TRUE(fs::equivalent(node + "/" + shared, big.board + "/" + shared));
    }
  }
  // A link the sysop removed or pointed elsewhere is put back at the next call.
  std::string node12 = big.board + "/NODE12";
  fs::remove(node12 + "/BBS.DAT");
  fs::create_symlink("/etc/passwd", node12 + "/CONFER.CFG.tmp");
  fs::rename(node12 + "/CONFER.CFG.tmp", node12 + "/CONFER.CFG");
  std::string error;
  ASSERT_TRUE(nodehost::PrepareNodeDirectory(big.board, 12, error)) << error;
  EXPECT_TRUE(fs::equivalent(node12 + "/BBS.DAT", big.board + "/BBS.DAT"));
  EXPECT_TRUE(fs::equivalent(node12 + "/CONFER.CFG", big.board + "/CONFER.CFG"));
  fs::remove_all(dir);
}

// Two tables on one board stand for two hosts: each holds its own claims.
class Claims : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    for (NodeTable* t : {&a_, &b_}) {
      std::string error;
      ASSERT_TRUE(t->OpenClaims(dir_, error)) << error;
      for (int n = 1; n <= 3; ++n) {
        t->Add(n);
        t->Find(n)->console = 99;  // its console is up
      }
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  NodeTable a_, b_;
};

TEST_F(Claims, TwoHostsNeverClaimOneNode) {
  nodehost::Node* first = a_.Claim();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(a_.Claimable(), 2);
  EXPECT_EQ(b_.Claimable(), 2);  // node 1 is the other host's
  nodehost::Node* second = b_.Claim();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->number, 2);
  nodehost::Node* third = b_.Claim();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 3);
  EXPECT_EQ(a_.Claim(), nullptr);
  EXPECT_EQ(a_.Claimable(), 0);
  // A claim let go is there for the other host.
  b_.Release(*second);
  EXPECT_EQ(a_.Claimable(), 1);
  nodehost::Node* again = a_.Claim();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->number, 2);
}

TEST_F(Claims, TheCapCountsThisHostsCallsOnly) {
  a_.SetMaxCalls(1);
  ASSERT_NE(b_.Claim(), nullptr);
  EXPECT_EQ(a_.Capacity(), 1);
  EXPECT_EQ(a_.Claimable(), 1);
  nodehost::Node* n = a_.Claim();
  ASSERT_NE(n, nullptr);
  n->reserved = true;
  EXPECT_EQ(a_.Claimable(), 0);
  EXPECT_EQ(a_.Claim(), nullptr);  // node 3 is free, but this host is full
  EXPECT_NE(b_.Claim(), nullptr);
}

TEST_F(Claims, AClaimGoesWithTheLastProcessThatHoldsIt) {
  // Another host's process claims node 1, then dies by SIGKILL.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    NodeTable t;
    std::string error;
    t.OpenClaims(dir_, error);
    t.Add(1);
    t.Find(1)->console = 99;
    bool claimed = t.Claim() != nullptr;
    if (write(ready[1], claimed ? "y" : "n", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  nodehost::Node* n = a_.Claim();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->number, 2);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(a_.Claimable(), 2);
  // A door that inherited a claim holds it after the host let go of its copy.
  pid_t door = fork();
  if (door == 0) {
    pause();
    _exit(0);
  }
  a_.Release(*n);
  EXPECT_EQ(b_.Claimable(), 2);  // node 2 is the door's still
  nodehost::Node* got = b_.Claim();
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got->number, 2);
  b_.Release(*got);
  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  EXPECT_EQ(b_.Claimable(), 3);
  close(ready[0]);
  close(ready[1]);
}

class HostsOnOneBoard : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = TempDir(); }
  void TearDown() override {
    for (HostProcess& h : hosts_) h.End();
    for (int fd : fds_) close(fd);
    fs::remove_all(dir_);
  }
  HostProcess& Host(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--port",     "0",    "--board",      dir_ + "/board",
                                     "--consoles", "none", "--ttype-wait", "100"};
    args.insert(args.end(), extra.begin(), extra.end());
    hosts_.emplace_back();
    HostProcess& h = hosts_.back();
    EXPECT_TRUE(h.Start(args, dir_ + "/host" + std::to_string(hosts_.size()) + ".out"))
        << h.Output();
    return h;
  }
  // A caller from 127.0.0.`from` who gives its name; what it saw up to the
  // front screen's prompt (or the busy message).
  std::string Call(const HostProcess& h, int from, const std::string& name, int& fd) {
    fd = ConnectFrom(from, h.port);
    if (fd < 0) return "";
    fds_.push_back(fd);
    std::string seen = ReadUntil(fd, "? ", 20);
    if (seen.find("What is your name? ") == std::string::npos) return seen + ReadUntil(fd, "\n", 5);
    std::string line = name + "\r\n";
    if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return seen;
    return seen + ReadUntil(fd, kPrompt, 20);
  }
  std::string dir_;
  std::deque<HostProcess> hosts_;
  std::vector<int> fds_;
};

TEST_F(HostsOnOneBoard, ANodeAboveNineRunsInItsDirectory) {
  HostProcess& h = Host({"--nodes", "9-10"});
  int ann, bob;
  ASSERT_NE(Call(h, 2, "Ann Nine", ann).find(kPrompt), std::string::npos);
  std::string bob_saw = Call(h, 3, "Bob Ten", bob);
  ASSERT_NE(bob_saw.find(kPrompt), std::string::npos) << bob_saw;
  EXPECT_NE(bob_saw.find("\033[3;42H\033[0;37m10"), std::string::npos) << bob_saw;  // node 10
  EXPECT_EQ(DropName(dir_ + "/board/PCEDOOR.DA9"), "Ann Nine");
  EXPECT_EQ(DropName(dir_ + "/board/NODE10/PCEDOOR.DA0"), "Bob Ten");
  EXPECT_FALSE(fs::exists(dir_ + "/board/PCEDOOR.DA0"));
  EXPECT_TRUE(Claimed(dir_ + "/board", 9));
  EXPECT_TRUE(Claimed(dir_ + "/board", 10));
  ASSERT_EQ(write(bob, "x", 1), 1);
  std::string log;
  ASSERT_TRUE(WaitFor(
      [&] {
        log = ReadFile(dir_ + "/board/nodehost.log");
        return log.find("call node=10 caller=\"Bob Ten\"") != std::string::npos;
      },
      20))
      << log;
  // The log reads the minutes the door wrote back into node 10's own drop file.
  std::string drop = ReadFile(dir_ + "/board/NODE10/PCEDOOR.DA0");
  ASSERT_EQ(drop.size(), kit::kPceDoorSize);
  int left = kit::pcedoor::MinutesLeftField.Get(reinterpret_cast<const uint8_t*>(drop.data()));
  EXPECT_NE(log.find("peer=127.0.0.3:"), std::string::npos) << log;
  EXPECT_NE(log.find("minutes_left=" + std::to_string(left)), std::string::npos) << log;
  EXPECT_TRUE(WaitFor([&] { return !Claimed(dir_ + "/board", 10); }, 10));
  EXPECT_TRUE(Claimed(dir_ + "/board", 9));
}

TEST_F(HostsOnOneBoard, TwoHostsWithTheSameNodesGiveEachToOneCaller) {
  HostProcess& one = Host({"--nodes", "1-2"});
  HostProcess& two = Host({"--nodes", "1-2"});
  int ann, bob, cy, di;
  ASSERT_NE(Call(one, 2, "Ann", ann).find(kPrompt), std::string::npos);
  std::string bob_saw = Call(two, 3, "Bob", bob);
  ASSERT_NE(bob_saw.find(kPrompt), std::string::npos) << bob_saw;
  EXPECT_NE(bob_saw.find("\033[3;42H\033[0;37m2"), std::string::npos) << bob_saw;
  EXPECT_EQ(DropName(dir_ + "/board/PCEDOOR.DA1"), "Ann");
  EXPECT_EQ(DropName(dir_ + "/board/PCEDOOR.DA2"), "Bob");
  const std::string busy = "Sorry, every node is busy.";
  EXPECT_NE(Call(one, 4, "Cy", cy).find(busy), std::string::npos);
  EXPECT_NE(Call(two, 5, "Di", di).find(busy), std::string::npos);
  // Ann's call ends: node 1 is free for the other host's next caller.
  ASSERT_EQ(write(ann, "x", 1), 1);
  ReadUntil(ann, std::string(1, '\0'), 20);
  ASSERT_TRUE(WaitFor([&] { return !Claimed(dir_ + "/board", 1); }, 20));
  int eve;
  std::string eve_saw = Call(two, 6, "Eve", eve);
  ASSERT_NE(eve_saw.find(kPrompt), std::string::npos) << eve_saw;
  EXPECT_NE(eve_saw.find("\033[3;42H\033[0;37m1"), std::string::npos) << eve_saw;
  EXPECT_EQ(DropName(dir_ + "/board/PCEDOOR.DA1"), "Eve");
}

// Hosts on one board each keep a record of their calls: a host killed
// outright has its calls logged as cut off by the next host that starts on
// the board, while a live host's calls are left alone.
TEST_F(HostsOnOneBoard, AKilledHostsCallsAreLoggedAsCutOffByTheNextToStart) {
  HostProcess& one = Host({"--nodes", "1"});
  HostProcess& two = Host({"--nodes", "2"});
  int ann, bob;
  ASSERT_NE(Call(one, 2, "Ann Killed", ann).find(kPrompt), std::string::npos);
  ASSERT_NE(Call(two, 3, "Bob Alive", bob).find(kPrompt), std::string::npos);
  EXPECT_NE(one.End(SIGKILL), 0);
  Host({"--nodes", "3", "--stop-wait", "2"});
  std::string log;
  EXPECT_TRUE(WaitFor(
      [&] {
        log = ReadFile(dir_ + "/board/nodehost.log");
        return log.find("call node=1 caller=\"Ann Killed\"") != std::string::npos;
      },
      20))
      << log;
  EXPECT_NE(log.find("exit=cut-off"), std::string::npos) << log;
  EXPECT_EQ(log.find("caller=\"Bob Alive\""), std::string::npos) << log;
}

}  // namespace
}  // namespace door_test
