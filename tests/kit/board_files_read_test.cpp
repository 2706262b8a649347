/*
 * Writes board files into a test directory, boots the emulated DOS machine on it and checks what
 * the kit's readers make of them. The tests share an order: put the files, boot, call
 * SetBoardPath, then read, because the file names are built from the board path and, for some, the
 * node number. Results land in the one Door() state and in the record images it holds, which the
 * field objects read when no buffer is given. File sizes, sharing modes and missing files are
 * varied to show when a read counts, is skipped or halts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kit/core/board_files.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"
#include "tests/kit/board_dir.h"
#include "tests/kit/dos_calls.h"

namespace kit {
namespace {

using test::BoardDir;
using test::NoiseImage;

// Leaves booting to each test, since most need their files or environment in place first.
class BoardFilesRead : public ::testing::Test {
 protected:
  void TearDown() override { pc::Shutdown(); }
  BoardDir dir_{"read"};
};

// BoardPath holds at most 79 characters and gets a closing backslash only if it lacks one and
// there is room. 78 letters plus the backslash make 79; of 90 letters the first 79 stay and no
// backslash fits.
TEST_F(BoardFilesRead, BoardPathFromPcexpress) {
  struct Case {
    std::string pcexpress;
    std::string board_path;
  } cases[] = {
      {"C:\\PCE", "C:\\PCE\\"},
      {"C:\\PCE\\", "C:\\PCE\\"},
      {"", ""},  // not set: the current directory
      {std::string(90, 'P'), std::string(79, 'P')},
      {std::string(78, 'P'), std::string(78, 'P') + "\\"},
  };
  for (const Case& c : cases) {
    // The environment is handed over at boot, so each value needs a machine of its own.
    dir_.Boot({"DOOR"}, c.pcexpress);
    SetBoardPath();
    EXPECT_EQ(Door().BoardPath.Str(), c.board_path) << c.pcexpress;
    // TearDown runs once per test, not once per case, so the loop ends each machine before booting
    // the next.
    pc::Shutdown();
  }
  dir_.Boot({"DOOR"}, "C:\\PCE");
  SetBoardPath();
  // The node number is the last character of the drop file and configuration names; CONFER.CFG and
  // BBS.DAT have none, being shared by all nodes.
  Door().NodeNumber = 0;
  EXPECT_EQ(DropFileName(), "C:\\PCE\\PCEDOOR.DA0");
  Door().NodeNumber = 5;
  EXPECT_EQ(DropFileName(), "C:\\PCE\\PCEDOOR.DA5");
  EXPECT_EQ(BoardConfigName(), "C:\\PCE\\EXPRESS.CF5");
  EXPECT_EQ(ConferenceFileName(), "C:\\PCE\\CONFER.CFG");
  EXPECT_EQ(CallCountersName(), "C:\\PCE\\BBS.DAT");
}

TEST_F(BoardFilesRead, DropFileSetsTheCallFromItsFields) {
  // Noise in the bytes around the three fields makes the final memcmp prove that the whole record
  // arrives unaltered.
  std::vector<uint8_t> drop = NoiseImage(kPceDoorSize, 1);
  pcedoor::AnsiCaller.Set(drop.data(), true);
  pcedoor::LocalUse.Set(drop.data(), false);
  pcedoor::MinutesLeftField.Set(drop.data(), 30);
  dir_.Put("PCEDOOR.DA0", drop);
  dir_.Boot();
  SetBoardPath();
  DoorState& d = Door();
  d.TimeLimitOn = 0;  // the drop file turns the time limit on
  ReadDropFile();
  EXPECT_EQ(d.DropFileRead, 1);
  EXPECT_EQ(d.AnsiOn, 1);
  EXPECT_EQ(d.LocalMode, 0);
  EXPECT_EQ(d.MinutesAllowed, 30);
  EXPECT_EQ(d.TimeLimitOn, 1);
  // The start time is set only by a read that succeeds; with no drop file it stays 0, as
  // MissingFilesChangeNothing shows.
  EXPECT_EQ(d.StartHour, 23);
  EXPECT_EQ(d.StartMinute, 50);
  EXPECT_EQ(0, std::memcmp(d.PceDoor, drop.data(), kPceDoorSize));
}

// 0x80 and 0xFF both become exactly 1 in the door state, so a check of the low bit alone would
// miss the ANSI flag here.
TEST_F(BoardFilesRead, FlagsAreAnyNonZeroByte) {
  std::vector<uint8_t> drop(kPceDoorSize, 0);
  drop[1319] = 0x80;  // ANSI
  drop[1383] = 0xFF;  // local
  dir_.Put("PCEDOOR.DA0", drop);
  dir_.Boot();
  SetBoardPath();
  ReadDropFile();
  EXPECT_EQ(Door().AnsiOn, 1);
  EXPECT_EQ(Door().LocalMode, 1);
}

TEST_F(BoardFilesRead, BoardConfigIsReadWhole) {
  std::vector<uint8_t> cfg = NoiseImage(kBoardConfigSize, 2);
  dir_.Put("EXPRESS.CF3", cfg);
  dir_.Boot();
  SetBoardPath();
  // Must come before the read: node 3 is what makes the name end in CF3.
  Door().NodeNumber = 3;
  ReadBoardConfig();
  EXPECT_EQ(Door().BoardConfigRead, 1);
  EXPECT_EQ(0, std::memcmp(Door().BoardConfig, cfg.data(), kBoardConfigSize));
}

// The door stays on node 0, so node 1's drop file must not be picked up, and neither missing file
// raises an error.
TEST_F(BoardFilesRead, MissingFilesChangeNothing) {
  dir_.Put("PCEDOOR.DA1", NoiseImage(kPceDoorSize, 3));  // another node's
  dir_.Boot();
  SetBoardPath();
  ReadDropFile();
  ReadBoardConfig();
  // A newly built state supplies the defaults to compare with, so the test need not repeat them.
  DoorState fresh;
  DoorState& d = Door();
  EXPECT_EQ(d.DropFileRead, 0);
  EXPECT_EQ(d.BoardConfigRead, 0);
  EXPECT_EQ(d.LocalMode, fresh.LocalMode);
  EXPECT_EQ(d.AnsiOn, fresh.AnsiOn);
  EXPECT_EQ(d.MinutesAllowed, 0);
  EXPECT_EQ(d.StartHour, 0);
  EXPECT_EQ(0, std::memcmp(d.PceDoor, fresh.PceDoor, kPceDoorSize));
}

// One byte too few is enough to raise run-time error 100, which reaches the test as a HaltRequest.
// The read flag is set only after the full record is in.
TEST_F(BoardFilesRead, ShortDropFileIsReadPastEofError) {
  dir_.Put("PCEDOOR.DA0", NoiseImage(kPceDoorSize - 1, 4));
  dir_.Boot();
  SetBoardPath();
  try {
    ReadDropFile();
    FAIL() << "a short drop file was read";
  } catch (const pc::HaltRequest& h) {
    EXPECT_EQ(h.code, 100);
    // An error address is what tells a run-time error from a plain halt with code 100.
    EXPECT_FALSE(pc::ErrorAddr().IsNil());
  }
  EXPECT_EQ(Door().DropFileRead, 0);  // so the exit procedure writes nothing back
}

TEST_F(BoardFilesRead, ReadOnlyDropFileCountsAsMissing) {
  dir_.Put("PCEDOOR.DA0", NoiseImage(kPceDoorSize, 5));
  dir_.Boot();
  SetBoardPath();
  // The kit opens the file for reading and writing, which DOS refuses on a read-only file. Without
  // the attribute the test would prove nothing, hence the ASSERT.
  ASSERT_TRUE(test::SetDosAttribute(DropFileName().Str(), 0x01));  // read-only
  ReadDropFile();
  EXPECT_EQ(Door().DropFileRead, 0);
  EXPECT_EQ(Door().LocalMode, 1);
}

// The reads deny writing to others and so cannot share the file with a writer;
// a plain reader (the board showing the file) does not stop them.
TEST_F(BoardFilesRead, ReadsShareWithReadersButNotWithWriters) {
  dir_.Put("PCEDOOR.DA0", NoiseImage(kPceDoorSize, 6));
  dir_.Put("EXPRESS.CF0", NoiseImage(kBoardConfigSize, 7));
  dir_.Boot();
  SetBoardPath();
  // In a DOS open mode the low bits give the access and bits 4 to 6 the sharing: 0x42 is deny none
  // (0x40) plus read/write (2).
  struct Case {
    uint8_t held_mode;
    bool read;
  } cases[] = {
      {0x40, true},   // read, deny none
      {0x20, false},  // read, deny write: the kit opens for reading and writing
      {0x41, false},  // write, deny none
      {0x42, false},  // read/write, deny none
      {0x10, false},  // read, deny all
  };
  for (const Case& c : cases) {
    DoorState& d = Door();
    // The first case leaves both flags at 1, which would hide a refused read in the next.
    d.DropFileRead = d.BoardConfigRead = 0;
    test::DosOpen drop(DropFileName().Str(), c.held_mode);
    test::DosOpen cfg(BoardConfigName().Str(), c.held_mode);
    ASSERT_TRUE(drop.Ok() && cfg.Ok()) << int(c.held_mode);
    ReadDropFile();
    ReadBoardConfig();
    EXPECT_EQ(d.DropFileRead, c.read) << std::hex << int(c.held_mode);
    EXPECT_EQ(d.BoardConfigRead, c.read) << std::hex << int(c.held_mode);
  }
}

// Adds a CONFER.CFG of four records, one for each way a message base directory can turn out.
class ConferenceLookUp : public BoardFilesRead {
 protected:
  void SetUp() override {
    struct Rec {
      const char* name;
      std::string dir;
      bool msg;
    } recs[] = {
        {"Main", "C:\\PCE\\MAIN\\", true},
        {"Empty dir", "", true},
        {"No base", "C:\\PCE\\NOBASE\\", false},
        {"Long", std::string(75, 'L'), true},
    };
    std::vector<uint8_t> file;
    for (const Rec& r : recs) {
      // Seeding with the size so far gives each record different noise.
      std::vector<uint8_t> rec = NoiseImage(kConferenceRecSize, uint32_t(file.size()));
      confer_cfg::ConferenceName.Set(rec.data(), r.name);
      confer_cfg::ConferenceDirectory.Set(rec.data(), r.dir);
      // Any non-zero byte here means the conference has a message base; 0 leads to NODIR.
      rec[691] = r.msg ? 0x55 : 0;
      file.insert(file.end(), rec.begin(), rec.end());
    }
    dir_.Put("CONFER.CFG", file);
    dir_.Boot();
    SetBoardPath();
  }
};

// Conference n uses record n - 1, except that 0 uses record 0 as well. The loaded name is checked
// too, because it shows which record was read even where the directory is NODIR.
TEST_F(ConferenceLookUp, MessageBaseDirectoryOfEachConference) {
  struct Case {
    uint8_t n;
    const char* name;
    std::string msg_base_dir;
  } cases[] = {
      {0, "Main", "C:\\PCE\\MAIN\\MSGBASE\\"},  // conferences 0 and 1 share record 0
      {1, "Main", "C:\\PCE\\MAIN\\MSGBASE\\"},
      {2, "Empty dir", "NODIR"},
      {3, "No base", "NODIR"},
      {4, "Long", std::string(75, 'L') + "MSGB"},  // cut to 79
  };
  for (const Case& c : cases) {
    LookUpConference(c.n);
    EXPECT_EQ(Door().MsgBaseDir.Str(), c.msg_base_dir) << int(c.n);
    EXPECT_EQ(confer_cfg::ConferenceName.Get(), c.name) << int(c.n);
  }
}

TEST_F(ConferenceLookUp, AboveTwoHundredReadsNothing) {
  LookUpConference(1);
  // Set after the first look-up, which would otherwise overwrite the marker.
  Door().MsgBaseDir = "KEEP";
  LookUpConference(201);
  EXPECT_EQ(Door().MsgBaseDir, "KEEP");
  EXPECT_EQ(confer_cfg::ConferenceName.Get(), "Main");
}

// 200 is still an accepted number, so the look-up goes for record 199 of a file with four and
// halts instead of giving NODIR.
TEST_F(ConferenceLookUp, BeyondTheFileIsARunTimeError) {
  EXPECT_THROW(LookUpConference(200), pc::HaltRequest);
  EXPECT_FALSE(pc::ErrorAddr().IsNil());
}

// The file is opened again for each look-up, so its removal is noticed. Unlike a number above 200,
// this does replace the directory, though the record in memory stays.
TEST_F(ConferenceLookUp, MissingFileGivesNodirAndKeepsTheRecord) {
  LookUpConference(1);
  std::filesystem::remove(dir_.File("CONFER.CFG"));
  LookUpConference(3);
  EXPECT_EQ(Door().MsgBaseDir, "NODIR");
  EXPECT_EQ(confer_cfg::ConferenceName.Get(), "Main");
}

TEST_F(BoardFilesRead, CallCountersAreReadEachTime) {
  std::vector<uint8_t> bbs = NoiseImage(kBbsDatSize, 6);
  bbs_dat::TotalCalls.Set(bbs.data(), 123456);
  bbs_dat::CallsToday.Set(bbs.data(), 42);
  dir_.Put("BBS.DAT", bbs);
  dir_.Boot();
  SetBoardPath();
  int32_t total = 0;
  uint16_t today = 0;
  ASSERT_TRUE(ReadCallCounters(total, today));
  EXPECT_EQ(total, 123456);
  EXPECT_EQ(today, 42);

  bbs_dat::CallsToday.Set(bbs.data(), 43);  // the board counts on meanwhile
  dir_.Put("BBS.DAT", bbs);
  ASSERT_TRUE(ReadCallCounters(total, today));
  EXPECT_EQ(today, 43);

  std::filesystem::remove(dir_.File("BBS.DAT"));
  // A value the file never held, to show that a failed read leaves the caller's variable alone.
  today = 7;
  EXPECT_FALSE(ReadCallCounters(total, today));
  EXPECT_EQ(today, 7);
}

}  // namespace
}  // namespace kit
