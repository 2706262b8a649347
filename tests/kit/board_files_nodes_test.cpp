// Several processes on one board directory: the board or another node holding
// a file, and two nodes working side by side. Each process runs its own
// machine; DOS sharing between them is real host locking.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "kit/core/board_files.h"
#include "kit/core/switches.h"
#include "pc/runtime/runtime.h"
#include "tests/kit/board_dir.h"
#include "tests/kit/dos_calls.h"
#include "tests/kit/host_opens.h"

namespace kit {
namespace {

using test::BoardDir;
using test::NoiseImage;

// A child process that boots its own machine, runs `body` and ends with the
// exit code it returns. Pipes let parent and child take turns.
class Process {
 public:
  explicit Process(std::function<int(Process&)> body) {
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child_[1]);
      close(to_parent_[0]);
      int code = 99;
      try {
        code = body(*this);
      } catch (const pc::HaltRequest& h) {
        code = 100 + h.code;
      }
      _exit(code);
    }
    close(to_child_[0]);
    close(to_parent_[1]);
  }
  ~Process() {
    if (pid_ > 0 && !waited_) Wait();
  }
  // Child side.
  void TellParent() { (void)!write(to_parent_[1], "x", 1); }
  void AwaitParent() {
    char c;
    (void)!read(to_child_[0], &c, 1);
  }
  // Parent side.
  bool AwaitChild() {
    char c;
    return read(to_parent_[0], &c, 1) == 1;
  }
  void TellChild() { (void)!write(to_child_[1], "x", 1); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    close(to_child_[1]);
    close(to_parent_[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int to_child_[2], to_parent_[2];
};

class BoardNodes : public ::testing::Test {
 protected:
  void TearDown() override { pc::Shutdown(); }
  BoardDir dir_{"nodes"};
};

// Holds `name` open in another process with `mode` until told to let go.
std::unique_ptr<Process> HoldElsewhere(BoardDir& dir, const std::string& name, uint8_t mode) {
  auto p = std::make_unique<Process>([&dir, name, mode](Process& self) {
    dir.Boot();
    test::DosOpen held(BoardDir::DosName(name), mode);
    if (!held.Ok()) return 1;
    self.TellParent();
    self.AwaitParent();
    return 0;
  });
  return p;
}

TEST_F(BoardNodes, DropFileOpenForWritingElsewhereMeansLocalMode) {
  std::vector<uint8_t> drop = NoiseImage(kPceDoorSize, 31);
  pcedoor::LocalUse.Set(drop.data(), false);
  pcedoor::AnsiCaller.Set(drop.data(), true);
  dir_.Put("PCEDOOR.DA0", drop);
  dir_.Put("EXPRESS.CF0", NoiseImage(kBoardConfigSize, 32));

  auto board = HoldElsewhere(dir_, "PCEDOOR.DA0", 0x41);  // the board writing, deny none
  ASSERT_TRUE(board->AwaitChild());
  dir_.Boot();
  test::HostOpens opens(dir_.File("PCEDOOR.DA0"));
  ASSERT_TRUE(opens.Watching());
  ParseSwitches();
  EXPECT_EQ(opens.Take(), 21);  // 21 tries, at once, then it gives up
  EXPECT_EQ(Door().DropFileRead, 0);
  EXPECT_EQ(Door().LocalMode, 1);
  EXPECT_EQ(Door().AnsiOn, 0);
  EXPECT_EQ(Door().BoardConfigRead, 1);  // that one was free
  board->TellChild();
  EXPECT_EQ(board->Wait(), 0);

  // Once the board has let go, the same start reads the caller's file.
  dir_.Boot();
  ParseSwitches();
  EXPECT_EQ(Door().DropFileRead, 1);
  EXPECT_EQ(Door().LocalMode, 0);
}

TEST_F(BoardNodes, ExclusiveWriteBackCorruptsNothing) {
  std::vector<uint8_t> drop = NoiseImage(kPceDoorSize, 33);
  dir_.Put("PCEDOOR.DA0", drop);
  dir_.Boot();
  SetBoardPath();
  ReadDropFile();
  ASSERT_EQ(Door().DropFileRead, 1);

  // The board only reading the file keeps the exclusive write-back out.
  auto board = HoldElsewhere(dir_, "PCEDOOR.DA0", 0x40);
  ASSERT_TRUE(board->AwaitChild());
  test::HostOpens opens(dir_.File("PCEDOOR.DA0"));
  ASSERT_TRUE(opens.Watching());
  EXPECT_FALSE(WriteDropFileBack(12));
  EXPECT_EQ(opens.Take(), 21);
  EXPECT_EQ(dir_.Get("PCEDOOR.DA0"), drop);
  board->TellChild();
  EXPECT_EQ(board->Wait(), 0);

  EXPECT_TRUE(WriteDropFileBack(12));
  pcedoor::MinutesLeftField.Set(drop.data(), 12);
  EXPECT_EQ(dir_.Get("PCEDOOR.DA0"), drop);

  // And a node writing the file back keeps a reader from seeing it half done.
  auto writer = HoldElsewhere(dir_, "PCEDOOR.DA0", 0x12);
  ASSERT_TRUE(writer->AwaitChild());
  ResetDoorState();
  SetBoardPath();
  ReadDropFile();
  EXPECT_EQ(Door().DropFileRead, 0);
  writer->TellChild();
  EXPECT_EQ(writer->Wait(), 0);
}

TEST_F(BoardNodes, TwoNodesKeepToTheirOwnFiles) {
  std::vector<uint8_t> drop[3], cfg[3];
  for (int n = 1; n <= 2; ++n) {
    drop[n] = NoiseImage(kPceDoorSize, uint32_t(40 + n));
    pcedoor::MinutesLeftField.Set(drop[n].data(), 60);
    pcedoor::LocalUse.Set(drop[n].data(), false);
    cfg[n] = NoiseImage(kBoardConfigSize, uint32_t(50 + n));
    dir_.Put("PCEDOOR.DA" + std::to_string(n), drop[n]);
    dir_.Put("EXPRESS.CF" + std::to_string(n), cfg[n]);
  }
  // Both nodes start, wait for each other, then change and write back at once.
  auto node = [this](int n) {
    return std::make_unique<Process>([this, n](Process& self) {
      dir_.Boot({"DOOR", "-N" + std::to_string(n)});
      ParseSwitches();
      if (!Door().DropFileRead || !Door().BoardConfigRead || Door().LocalMode) return 2;
      pcedoor::SecurityLevel.Set(uint16_t(100 + n));
      self.TellParent();
      self.AwaitParent();
      for (int i = 0; i < 50; ++i) {
        if (!WriteDropFileBack(int16_t(10 + n))) return 3;
        if (!WriteBoardConfigBack()) return 4;
      }
      return 0;
    });
  };
  auto one = node(1), two = node(2);
  ASSERT_TRUE(one->AwaitChild());
  ASSERT_TRUE(two->AwaitChild());
  one->TellChild();
  two->TellChild();
  EXPECT_EQ(one->Wait(), 0);
  EXPECT_EQ(two->Wait(), 0);

  for (int n = 1; n <= 2; ++n) {
    pcedoor::SecurityLevel.Set(drop[n].data(), uint16_t(100 + n));
    pcedoor::MinutesLeftField.Set(drop[n].data(), int16_t(10 + n));
    EXPECT_EQ(dir_.Get("PCEDOOR.DA" + std::to_string(n)), drop[n]) << n;
    EXPECT_EQ(dir_.Get("EXPRESS.CF" + std::to_string(n)), cfg[n]) << n;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("")),
                          std::filesystem::directory_iterator()),
            4);
}

}  // namespace
}  // namespace kit
