// RunProgram with the door swapped out: each target, the image back bit for
// bit at the same addresses while the child had the memory, the results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

#include "comm/comm_utils.h"
#include "exec/resident_stub.h"
#include "exec/swap_exec.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory.h"
#include "tests/exec/exec_fixture.h"

namespace kit::test {
namespace {

using pc::Mem;

// The fixed seed yields the same bytes in each run. The heap and the DOS block use different
// seeds, so a restore that mixed them up would fail the comparison.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(gen());
  return v;
}

// The door's live data: a large heap block (it spans many EMS pages), a
// further DOS block, and what the MCB chain and PSP say.
struct DoorData {
  // Points into the machine's memory. The expected bytes are kept in host vectors, out of reach of
  // anything that overwrites that memory.
  void* heap = nullptr;
  std::vector<uint8_t> heap_bytes;
  uint16_t block = 0;
  std::vector<uint8_t> block_bytes;

  void Make() {
    // 60000 still fits the uint16_t size passed to AllocChecked. With EMS pages of 16384 bytes it
    // takes at least four of them.
    heap_bytes = Noise(60000, 1);
    ASSERT_TRUE(AllocChecked(heap, uint16_t(heap_bytes.size())));
    std::memcpy(heap, heap_bytes.data(), heap_bytes.size());
    pc::Registers r;
    r.AX = 0x4800;
    // DOS function 48h counts in paragraphs of 16 bytes: 0x200 * 16 = 0x2000, the size of
    // block_bytes below. It returns the block's segment in AX.
    r.BX = 0x200;
    pc::Intr(0x21, r);
    ASSERT_FALSE(r.Carry());
    block = r.AX;
    block_bytes = Noise(0x2000, 2);
    std::memcpy(Mem().At(block, 0), block_bytes.data(), block_bytes.size());
  }
  bool HeapIntact() const { return std::memcmp(heap, heap_bytes.data(), heap_bytes.size()) == 0; }
  bool BlockIntact() const {
    return std::memcmp(Mem().At(block, 0), block_bytes.data(), block_bytes.size()) == 0;
  }
};

// Flattens the MCB chain into one string, so that a single comparison catches a block that was
// moved, resized, added, dropped or given another owner.
std::string Chain() {
  std::string s;
  for (const pc::Mcb& b : pc::WalkMcbChain())
    s += std::to_string(b.seg) + b.kind + std::to_string(b.owner) + "/" +
         std::to_string(b.paragraphs) + " ";
  return s;
}

std::vector<uint8_t> PspBytes() {
  // The PSP proper is 0x100 bytes. The copy runs on for another 0x480, so the start of what lies
  // behind it is compared too. The handle table at offset 0x18 is included.
  uint8_t* p = Mem().At(pc::PspSeg(), 0);
  return std::vector<uint8_t>(p, p + 0x580);
}

class SwapTest : public ExecTest {
 protected:
  // A program of the machine at D:\KID.COM that runs `body` as the child.
  void Kid(std::function<void()> body) {
    // The file is empty and gives the executor something to find. What runs is the body registered
    // under its host path.
    Put("KID.COM");
    pc::RegisterMachineProgram(Host("KID.COM"), std::move(body));
  }
  // The default for `needed` is the highest value, so free memory does not make the swap
  // unnecessary. The final false means that the child gets no environment edited through
  // ExecSetEnv; the test for that calls RunProgram itself.
  uint16_t Run(uint16_t method, const std::string& params = "",
               const std::string& program = "D:\\KID.COM", uint16_t needed = 0xFFFF) {
    return RunProgram(Text(program), Text(params), method, needed, false);
  }
};

struct Target {
  const char* name;
  std::vector<std::string> env;
  uint16_t method;
  // The value expected in SwapState's Target while the child runs.
  uint8_t target;
};

class SwapTargetTest : public SwapTest, public ::testing::WithParamInterface<Target> {};

TEST_P(SwapTargetTest, DoorComesBackBitForBitWhileTheChildHadItsMemory) {
  const Target& t = GetParam();
  MakeDir("SWAP");
  std::vector<std::string> env = t.env;
  env.push_back("TEMP=D:\\SWAP");
  BootWith(env);
  DoorData door;
  // The door's data must be made after the last boot, which starts a new machine, and before the
  // snapshots, so that the chain includes both blocks.
  door.Make();
  std::string chain = Chain();
  std::vector<uint8_t> psp = PspBytes();
  uint16_t door_psp = pc::PspSeg();

  // While the child runs the door holds its resident part alone (and its
  // environment, which the child gets a copy of).
  bool ran = false, heap_overwritten = false, block_freed = false;
  uint8_t target_seen = 0;
  uint16_t own_size = 0;
  std::vector<std::string> swap_files;
  mode_t swap_mode = 0;
  // Capturing by reference works because the child runs inside Run, while these locals are alive.
  // The checks inside only record; the expectations follow once the door is back.
  Kid([&] {
    ran = true;
    heap_overwritten = !door.HeapIntact();
    block_freed = true;
    // An MCB sits one paragraph below the memory it describes, hence seg + 1. Any block of the
    // door's besides its program block and the environment clears the flag.
    for (const pc::Mcb& b : pc::WalkMcbChain())
      if (b.owner == door_psp && b.seg + 1 != door_psp && b.seg + 1 != pc::EnvSeg())
        block_freed = false;
    // Read from the door's segment while the rest of it is swapped out, so the state has to lie in
    // the resident part.
    target_seen = Mem().Byte(door_psp, area::kSwapState + offsetof(SwapState, Target));
    // The MCB just below the PSP holds the block's size in paragraphs as the word at offset 3.
    own_size = Mem().Word(uint16_t(door_psp - 1), 3);
    for (const auto& f : std::filesystem::directory_iterator(Host("SWAP"))) {
      swap_files.push_back(f.path().filename());
      struct stat st;
      if (stat(f.path().c_str(), &st) == 0) swap_mode = st.st_mode & 0777;
    }
  });
  EXPECT_EQ(Run(t.method), 0x0000);
  // Stops here if the child never ran, as the values below would then be mere initial ones.
  ASSERT_TRUE(ran);
  EXPECT_TRUE(heap_overwritten);
  EXPECT_TRUE(block_freed);
  EXPECT_EQ(target_seen, t.target);
  EXPECT_EQ(own_size, kResidentParagraphs);
  if (t.target == kTargetFile) {
    ASSERT_EQ(swap_files.size(), 1u);
    EXPECT_EQ(swap_mode, 0600u);  // the caller's data: its owner's only
  } else {
    EXPECT_TRUE(swap_files.empty());
  }
  EXPECT_TRUE(door.HeapIntact());
  EXPECT_TRUE(door.BlockIntact());
  EXPECT_EQ(Chain(), chain);
  EXPECT_EQ(PspBytes(), psp);
  EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP")));
}

// Method 0x0007 allows all three targets: EMS is taken first, then XMS, then the file. Adding
// 0x0010 (0x0017) puts XMS ahead of EMS, with the same memory present.
INSTANTIATE_TEST_SUITE_P(
    Targets, SwapTargetTest,
    ::testing::Values(Target{"Ems", {"DOORPC_EMS=1024", "DOORPC_XMS=1024"}, 0x0007, kTargetEms},
                      Target{"Xms", {"DOORPC_XMS=1024"}, 0x0007, kTargetXms},
                      Target{
                          "XmsFirst", {"DOORPC_EMS=1024", "DOORPC_XMS=1024"}, 0x0017, kTargetXms},
                      Target{"File", {}, 0x0007, kTargetFile},
                      Target{"FileNotExtended", {}, 0x0104, kTargetFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwapTest, TooLittleSwapSpaceIsTheNextTargetOrNoRun) {
  BootWith({"DOORPC_EMS=64", "DOORPC_XMS=64"});
  DoorData door;
  door.Make();
  bool ran = false;
  Kid([&] { ran = true; });
  // 0x0003 lacks the file bit 0x0004, so once EMS and XMS prove too small there is nothing to fall
  // back on and the child is not started.
  EXPECT_EQ(Run(0x0003), kExecNoSwapSpace);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(door.HeapIntact());
}

TEST_F(SwapTest, EnoughFreeMemoryRunsWithoutSwapping) {
  DoorData door;
  door.Make();
  bool intact_meanwhile = false;
  Kid([&] { intact_meanwhile = door.HeapIntact(); });
  // Asking for 0x0010 instead of 0xFFFF lets the child fit beside the door. The heap is then
  // unchanged even while the child runs, although 0x0007 permits swapping.
  EXPECT_EQ(Run(0x0007, "", "D:\\KID.COM", 0x0010), 0);
  EXPECT_TRUE(intact_meanwhile);
}

TEST_F(SwapTest, ChildResultsAndErrors) {
  MakeDir("SWAP");
  BootWith({"TEMP=D:\\SWAP", "DOORPC_XMS=1024"});
  Script("EXIT3.COM", "exit 3");
  Put("PLAIN.COM", "not a program");
  Put("RUN.BAT", "exit 0");
  DoorData door;
  door.Make();
  struct Case {
    const char* program;
    uint16_t result;
  } cases[] = {
      {"D:\\EXIT3.COM", 0x0003},
      {"D:\\PLAIN.COM", kExecDosFailed + 11},  // not an executable: after the door is back
      {"D:\\MISSING.COM", kExecNotFound},
      {"D:\\*.COM", 0x0203},
      {"D:\\NODIR\\X.COM", 0x0202},
  };
  // The same door goes through all the cases, so the failing ones too must leave its heap intact
  // and no swap file behind.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(0x0006, "", c.program), c.result) << c.program;
    EXPECT_TRUE(door.HeapIntact()) << c.program;
    EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP"))) << c.program;
  }
  // RUN.BAT exists, so the failure comes from the shell that COMSPEC names. An empty program name
  // asks for the shell as well and ends the same way.
  BootWith({"COMSPEC=D:\\NONE.COM"});
  EXPECT_EQ(Run(0x0007, "", "D:\\RUN.BAT"), kExecNoShell);
  EXPECT_EQ(Run(0x0007, "", ""), kExecNoShell);
}

TEST_F(SwapTest, ChildResidentBehindTheDoorEndsItWith255) {
  MakeDir("SWAP");
  BootWith({"TEMP=D:\\SWAP"});
  Kid([] {
    pc::Registers r;
    // Function 31h ends the child but keeps 0x100 paragraphs (4096 bytes) resident. Run then does
    // not return: the halt arrives as an exception, and the swap file must be gone all the same.
    r.AX = 0x3100;
    r.DX = 0x100;
    pc::Intr(0x21, r);
  });
  try {
    Run(0x0004);
    ADD_FAILURE() << "the door went on";
  } catch (const pc::HaltRequest& h) {
    EXPECT_EQ(h.code, 255);
    EXPECT_TRUE(h.abandoned);  // nothing of the door runs after
  }
  EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP")));
}

TEST_F(SwapTest, ChainEndsTheDoorWithTheChildsCode) {
  Kid([] {
    pc::Registers r;
    r.AX = 0x4C07;
    pc::Intr(0x21, r);
  });
  try {
    // Method 0 names no swap target and hands over for good. The child's exit code 7, from AL of
    // 4C07h, becomes the code of the halt.
    Run(0x0000);
    ADD_FAILURE() << "the door went on";
  } catch (const pc::HaltRequest& h) {
    EXPECT_EQ(h.code, 7);
    EXPECT_TRUE(h.abandoned);
  }
}

TEST_F(SwapTest, TailFcbsAndTheHandlesTheChildSees) {
  BootWith({"DOORPC_XMS=1024"});
  Put("A.TXT", "door's own file");
  pc::Registers r;
  r.AX = 0x3D00;
  pc::WriteAsciiz(pc::FarPtr(0x9000, 0), "D:\\A.TXT");
  r.DS = 0x9000;
  r.DX = 0;
  pc::Intr(0x21, r);
  ASSERT_FALSE(r.Carry());
  uint16_t own = r.AX;
  // Handles 0 to 4 are the standard ones, so the door's own file must lie above them for the check
  // on the child's table to mean anything.
  ASSERT_GE(own, 5);
  std::string tail, fcb1, fcb2;
  uint8_t table[20] = {};
  Kid([&] {
    uint16_t psp = pc::CurrentPsp();
    // The tail is a length byte, the text and a carriage return, hence length + 2. "a.txt b.dat "
    // has 12 characters (0x0c), so 14 bytes are read; the redirection is cut out but the space
    // before it stays.
    tail = std::string(reinterpret_cast<char*>(Mem().At(psp, 0x80)), Mem().Byte(psp, 0x80) + 2u);
    // The FCBs start at 0x5C and 0x6C with a drive byte. The 11 name characters follow, padded
    // with blanks: 8 for the name and 3 for the extension.
    fcb1 = std::string(reinterpret_cast<char*>(Mem().At(psp, 0x5D)), 11);
    fcb2 = std::string(reinterpret_cast<char*>(Mem().At(psp, 0x6D)), 11);
    std::memcpy(table, Mem().At(psp, 0x18), 20);
  });
  EXPECT_EQ(Run(0x0002, "a.txt b.dat >D:\\OUT.TXT"), 0);
  EXPECT_EQ(tail, std::string("\x0c") + "a.txt b.dat \r");
  EXPECT_EQ(fcb1, "A       TXT");
  EXPECT_EQ(fcb2, "B       DAT");
  EXPECT_NE(table[1], table[0]);                                // output redirected
  for (int h = 5; h < 20; ++h) EXPECT_EQ(table[h], 0xFF) << h;  // nothing above the five
  EXPECT_TRUE(Exists("OUT.TXT"));
  // The door's handle is open again afterwards, and its output is its own.
  r = pc::Registers();
  // Reading five bytes through the old handle number proves that it still refers to A.TXT, with
  // its position at the start.
  r.AX = 0x3F00;
  r.BX = own;
  r.CX = 5;
  r.DS = 0x9000;
  r.DX = 0x100;
  pc::Intr(0x21, r);
  ASSERT_FALSE(r.Carry());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Mem().At(0x9000, 0x100)), 5), "door'");
  uint16_t out_entry = Mem().Byte(pc::PspSeg(), 0x18 + 1);
  EXPECT_EQ(out_entry, Mem().Byte(pc::PspSeg(), 0x18 + 0));  // CON again
}

TEST_F(SwapTest, FailedRedirectionLeavesTheHandleTableAsItWas) {
  MakeDir("SWAP");
  BootWith({"TEMP=D:\\SWAP"});
  DoorData door;
  door.Make();
  std::vector<uint8_t> psp = PspBytes();
  bool ran = false;
  Kid([&] { ran = true; });
  // The output file can be opened but the input is missing, which adds DOS error 2 to the code.
  // Two outputs, as in the last check, give the bare code.
  EXPECT_EQ(Run(0x0004, "x >D:\\OUT.TXT <D:\\MISSING.TXT"), kExecRedirection + 2);
  EXPECT_FALSE(ran);
  EXPECT_EQ(PspBytes(), psp);
  EXPECT_TRUE(door.HeapIntact());
  EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP")));
  EXPECT_EQ(Run(0x0004, "x >D:\\A >D:\\B"), kExecRedirection);
}

TEST_F(SwapTest, AppendedAndFreshOutputFiles) {
  BootWith({"DOORPC_XMS=1024"});
  Script("SAY.COM", "echo said");
  Put("LOG.TXT", "old\n");
  Put("NEW.TXT", "old\n");
  EXPECT_EQ(Run(0x0002, ">>D:\\LOG.TXT", "D:\\SAY.COM"), 0);
  EXPECT_EQ(Run(0x0002, ">D:\\NEW.TXT", "D:\\SAY.COM"), 0);
  EXPECT_EQ(Run(0x0002, ">>D:\\MADE.TXT", "D:\\SAY.COM"), 0);
  EXPECT_EQ(Get("LOG.TXT"), "old\nsaid\n");
  EXPECT_EQ(Get("NEW.TXT"), "said\n");
  EXPECT_EQ(Get("MADE.TXT"), "said\n");
}

TEST_F(SwapTest, EnvironmentCopyReachesTheChild) {
  BootWith({"DOORPC_XMS=1024", "KEPT=yes"});
  ExecSetEnv("prompt=$p$g");
  ExecSetEnv("KEPT=");
  std::vector<std::string> env;
  Kid([&] {
    uint16_t seg = Mem().Word(pc::CurrentPsp(), 0x2C);
    // The environment is a run of zero-terminated strings ended by an empty one. "PROMPT=$p$g" has
    // 11 characters, so the next string starts 12 bytes on.
    for (uint16_t ofs = 0; Mem().Byte(seg, ofs);) {
      std::string v = pc::ReadAsciiz(pc::FarPtr(seg, ofs), 300);
      env.push_back(v);
      ofs = uint16_t(ofs + v.size() + 1);
    }
  });
  EXPECT_EQ(RunProgram(Text("D:\\KID.COM"), Text(""), 0x0002, 0xFFFF, true), 0);
  // The name was set in lower case and arrives in upper case, with its value untouched. Setting
  // "KEPT=" with no value removes the variable.
  EXPECT_NE(std::find(env.begin(), env.end(), "PROMPT=$p$g"), env.end());
  for (const std::string& v : env) EXPECT_NE(v.rfind("KEPT=", 0), 0u) << v;
}

// The root is the last resort for the swap file, taken without a look at its
// host mode: with the current directory read-only and no TMP, the file goes
// there, and only while the child runs.
TEST_F(SwapTest, FileOnlyWithOnlyTheRootLeftSwapsThere) {
  MakeDir("LOCKED");
  BootWith({"TMP=D:\\NONE"});
  ChangeDir("D:\\LOCKED");
  chmod(Host("LOCKED").c_str(), 0555);
  auto files = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  };
  DoorData door;
  door.Make();
  // Starts as true so that a child that never ran fails the check below.
  bool intact_meanwhile = true;
  size_t meanwhile = 0;
  Kid([&] {
    intact_meanwhile = door.HeapIntact();
    meanwhile = files();
  });
  // Counted after Kid has put KID.COM in the root, so the one extra entry seen by the child is the
  // swap file.
  size_t before = files();
  EXPECT_EQ(Run(0x0004), 0);
  EXPECT_FALSE(intact_meanwhile) << "the door was swapped out";
  EXPECT_TRUE(door.HeapIntact());
  EXPECT_EQ(meanwhile, before + 1);
  EXPECT_EQ(files(), before);
}

uint16_t g_hook_flags = 0;
uint16_t RefusingHook(int16_t, uint16_t flags, const Text&, const Text&) {
  g_hook_flags = flags;
  return 0x7777;
}

TEST_F(SwapTest, PreExecHookAnswerIsTheResultAndNothingRuns) {
  MakeDir("SWAP");
  BootWith({"TEMP=D:\\SWAP"});
  bool ran = false;
  Kid([&] { ran = true; });
  // Set after BootWith, because that resets the executor.
  Executor().PreExecHook = RefusingHook;
  EXPECT_EQ(Run(0x0004), 0x7777);
  EXPECT_FALSE(ran);
  // The mask leaves other flag bits open. The hook sees the swap target already chosen, though no
  // child has started.
  EXPECT_EQ(g_hook_flags & (kSwapFile | kSwapUniqueName | kSwapNoEnvBlock),
            kSwapFile | kSwapUniqueName | kSwapNoEnvBlock);
  EXPECT_TRUE(std::filesystem::is_empty(Host("SWAP")));  // the swap space went back
}

TEST_F(SwapTest, Dos2SwapFileNamesStepPastThoseThatExist) {
  struct Case {
    std::vector<std::string> present;
    const char* name;
  } cases[] = {
      {{}, "D:\\VARNOK.SWP"},
      {{"VARNOK.SWP"}, "D:\\VARNOK.SWQ"},
      {{"VARNOK.SWP", "VARNOK.SWQ"}, "D:\\VARNOK.SWR"},
      {{"VARNOK.SWZ"}, "D:\\VARNOK.SWP"},
  };
  for (const Case& c : cases) {
    for (const auto& f : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(f);
    for (const std::string& p : c.present) Put(p);
    EXPECT_EQ(Dos2SwapName(ShortString<81>("D:\\")).Str(), c.name);
  }
  Put("VARNOK.SWZ");
  Put("VARNOK.SWP");
  // With P above, this takes all eleven names from SWP to SWZ.
  for (char ch = 'Q'; ch <= 'Z'; ++ch) Put(std::string("VARNOK.SW") + ch);
  // At "Z" the letter before it is raised.
  EXPECT_EQ(Dos2SwapName(ShortString<81>("D:\\")).Str(), "D:\\VARNOK.SXZ");
}

}  // namespace
}  // namespace kit::test
