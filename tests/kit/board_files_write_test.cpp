#include <gtest/gtest.h>

#include "kit/core/board_files.h"
#include "pc/runtime/runtime.h"
#include "tests/kit/board_dir.h"
#include "tests/kit/dos_calls.h"

namespace kit {
namespace {

using test::BoardDir;
using test::NoiseImage;

class BoardFilesWriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    drop_ = NoiseImage(kPceDoorSize, 11);
    cfg_ = NoiseImage(kBoardConfigSize, 12);
    pcedoor::MinutesLeftField.Set(drop_.data(), 30);
    dir_.Put("PCEDOOR.DA0", drop_);
    dir_.Put("EXPRESS.CF0", cfg_);
    dir_.Boot();
    SetBoardPath();
    ReadDropFile();
    ReadBoardConfig();
    ASSERT_EQ(Door().DropFileRead, 1);
    ASSERT_EQ(Door().BoardConfigRead, 1);
  }
  void TearDown() override { pc::Shutdown(); }

  BoardDir dir_{"write"};
  std::vector<uint8_t> drop_, cfg_;
};

TEST_F(BoardFilesWriteBack, EveryByteSurvivesAndMinutesLeftIsStored) {
  // The sysop's keys change these between start and exit.
  pcedoor::SecurityLevel.Set(250);
  pcedoor::Vip.Set(true);
  EXPECT_TRUE(WriteDropFileBack(17));
  EXPECT_TRUE(WriteBoardConfigBack());

  std::vector<uint8_t> expect = drop_;
  pcedoor::SecurityLevel.Set(expect.data(), 250);
  pcedoor::Vip.Set(expect.data(), true);
  pcedoor::MinutesLeftField.Set(expect.data(), 17);
  EXPECT_EQ(dir_.Get("PCEDOOR.DA0"), expect);
  EXPECT_EQ(dir_.Get("EXPRESS.CF0"), cfg_);
}

TEST_F(BoardFilesWriteBack, WithoutTimeLimitMinutesLeftIsUnchanged) {
  Door().TimeLimitOn = 0;
  EXPECT_TRUE(WriteDropFileBack(17));
  EXPECT_EQ(dir_.Get("PCEDOOR.DA0"), drop_);
  EXPECT_EQ(pcedoor::MinutesLeftField.Get(), 30);
}

TEST_F(BoardFilesWriteBack, NothingIsWrittenThatWasNotRead) {
  std::vector<uint8_t> board_copy = NoiseImage(kPceDoorSize, 13);
  dir_.Put("PCEDOOR.DA0", board_copy);
  dir_.Put("EXPRESS.CF0", board_copy);
  Door().DropFileRead = 0;
  Door().BoardConfigRead = 0;
  EXPECT_FALSE(WriteDropFileBack(17));
  EXPECT_FALSE(WriteBoardConfigBack());
  EXPECT_EQ(dir_.Get("PCEDOOR.DA0"), board_copy);
  EXPECT_EQ(dir_.Get("EXPRESS.CF0"), board_copy);
}

// The write-back is exclusive: even a plain reader elsewhere keeps it out,
// so nobody ever reads a drop file half written.
TEST_F(BoardFilesWriteBack, FileOpenElsewhereIsLeftAsItWas) {
  for (uint8_t held_mode : {0x40, 0x20, 0x00}) {  // read deny none, read deny write, compatibility
    Door().TimeLimitOn = 1;
    pcedoor::MinutesLeftField.Set(30);
    {
      test::DosOpen held(DropFileName().Str(), held_mode);
      ASSERT_TRUE(held.Ok()) << int(held_mode);
      test::DosOpen held_cfg(BoardConfigName().Str(), held_mode);
      ASSERT_TRUE(held_cfg.Ok()) << int(held_mode);
      EXPECT_FALSE(WriteDropFileBack(17)) << int(held_mode);
      EXPECT_FALSE(WriteBoardConfigBack()) << int(held_mode);
      EXPECT_EQ(pcedoor::MinutesLeftField.Get(), 17);  // the image has it all the same
    }
    EXPECT_EQ(dir_.Get("PCEDOOR.DA0"), drop_);
    EXPECT_EQ(dir_.Get("EXPRESS.CF0"), cfg_);
  }
  // Once the others have closed it, the write-back goes through.
  EXPECT_TRUE(WriteDropFileBack(18));
  EXPECT_EQ(pcedoor::MinutesLeftField.Get(dir_.Get("PCEDOOR.DA0").data()), 18);
}

}  // namespace
}  // namespace kit
