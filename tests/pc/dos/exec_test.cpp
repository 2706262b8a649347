// EXEC of children: host programs, the host shell behind COMMAND.COM and
// programs of the machine, with their memory, handles, DTA and return codes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "pc/dos/command_processor.h"
#include "pc/dos/exec.h"
#include "pc/dos/files.h"
#include "pc/dos/handles.h"
#include "pc/dos/memory.h"
#include "tests/pc/helpers/dos_disk.h"

namespace pc {
namespace {

class DosExecTest : public DosDiskTest {
 protected:
  // A host script as a DOS program in D:\.
  void Script(const std::string& name, const std::string& body) {
    Put(name, "#!/bin/sh\n" + body + "\n");
    chmod(Host(name).c_str(), 0755);
  }
  // EXEC with the command tail `tail` and the parent's environment (or `env`
  // strings in a block of their own); returns 0 or -(DOS error).
  int Exec(const std::string& program, const std::string& tail,
           const std::vector<std::string>& env = {}) {
    Memory& m = Mem();
    uint16_t tail_ofs = 0x200, block_ofs = 0x300, env_seg = 0x9800;
    m.SetByte(kSeg, tail_ofs, uint8_t(tail.size()));
    std::memcpy(m.At(kSeg, uint16_t(tail_ofs + 1)), tail.data(), tail.size());
    m.SetByte(kSeg, uint16_t(tail_ofs + 1 + tail.size()), 0x0D);
    uint16_t ofs = 0;
    for (const std::string& v : env) {
      WriteAsciiz(FarPtr(env_seg, ofs), v);
      ofs = uint16_t(ofs + v.size() + 1);
    }
    m.SetByte(env_seg, ofs, 0);
    m.SetWord(kSeg, block_ofs, env.empty() ? 0 : env_seg);
    m.SetFar(kSeg, uint16_t(block_ofs + 2), FarPtr(kSeg, tail_ofs));
    m.SetFar(kSeg, uint16_t(block_ofs + 6), FarPtr());
    m.SetFar(kSeg, uint16_t(block_ofs + 10), FarPtr());
    Registers r;
    r.AX = 0x4B00;
    FarPtr p = Name(program);
    r.DS = p.Seg;
    r.DX = p.Ofs;
    r.ES = kSeg;
    r.BX = block_ofs;
    int got = Dos(r);
    return got < 0 ? got : 0;
  }
  static uint16_t ReturnCode() {
    Registers r;
    r.AX = 0x4D00;
    Intr(0x21, r);
    return r.AX;
  }
  // Standard output of the children into a DOS file: handle 1 forced onto it.
  void OutputTo(const std::string& name) { Redirect(1, 0x3C00, name); }
  // Standard input of the children from a DOS file.
  void InputFrom(const std::string& name) { Redirect(0, 0x3D00, name); }
  // Handle `handle` forced onto the file that DOS function `open` gives.
  void Redirect(uint16_t handle, uint16_t open, const std::string& name) {
    int h = Dos(open, name);
    ASSERT_GE(h, 5);
    Registers r;
    r.AX = 0x4600;
    r.BX = uint16_t(h);
    r.CX = handle;
    ASSERT_EQ(Dos(r), r.AX);
    r.AX = 0x3E00;
    r.BX = uint16_t(h);
    Dos(r);
  }
};

TEST_F(DosExecTest, HostChildExitCodeComesBackThroughFunction4DOnce) {
  Script("EXIT3.COM", "exit 3");
  ASSERT_EQ(Exec("D:\\EXIT3.COM", ""), 0);
  EXPECT_EQ(ReturnCode(), 0x0003);
  // The first call uses the code up, so a second one reads 0.
  EXPECT_EQ(ReturnCode(), 0x0000);
}

TEST_F(DosExecTest, ChildsThatCannotRunAreDosErrors) {
  Put("PLAIN.COM", "not a program");
  chmod(Host("PLAIN.COM").c_str(), 0644);
  // A directory with a program's name must be refused as well, and with an error of its own.
  mkdir(Host("SUB.COM").c_str(), 0755);
  std::vector<std::string> chain_before;
  // Each block is noted as "segment:paragraphs". Equal lists before and after show that a failed
  // EXEC leaves no block behind and splits none for good.
  for (const Mcb& b : WalkMcbChain())
    chain_before.push_back(std::to_string(b.seg) + ":" + std::to_string(b.paragraphs));
  EXPECT_EQ(Exec("D:\\PLAIN.COM", ""), -dos_error::kBadFormat);
  EXPECT_EQ(Exec("D:\\MISSING.COM", ""), -dos_error::kFileNotFound);
  EXPECT_EQ(Exec("D:\\NODIR\\X.COM", ""), -dos_error::kPathNotFound);
  EXPECT_EQ(Exec("D:\\SUB.COM", ""), -dos_error::kAccessDenied);
  std::vector<std::string> chain_after;
  for (const Mcb& b : WalkMcbChain())
    chain_after.push_back(std::to_string(b.seg) + ":" + std::to_string(b.paragraphs));
  EXPECT_EQ(chain_before, chain_after);
}

TEST_F(DosExecTest, TailEnvironmentAndRedirectedOutputReachTheHostChild) {
  // $# shows how the tail was split: " one  two" has to arrive as two arguments despite the double
  // space.
  Script("ARGS.COM", "echo \"$#:$1:$2:$FOO:$(pwd)\"");
  OutputTo("D:\\OUT.TXT");
  Registers drive;
  drive.AX = 0x0E00;
  drive.DX = 3;  // D:, whose current directory the child starts in
  Intr(0x21, drive);
  ASSERT_EQ(Exec("D:\\ARGS.COM", " one  two", {"FOO=bar", "PATH=/bin:/usr/bin"}), 0);
  char real[4096];
  // dir_ may itself contain links, so the path is resolved before it is compared with what pwd
  // prints.
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(Get("OUT.TXT"), std::string("2:one:two:bar:") + real + "\n");
}

TEST_F(DosExecTest, NoHostDescriptorOfTheMachineReachesTheChild) {
  // An inherited descriptor (as a board hands over the caller's socket) and a
  // DOS file of the door above the standard five.
  int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  int door_file = Dos(0x3C00, "D:\\DOOR.DAT");
  ASSERT_GE(door_file, 5);
  // The machine's handle is turned into the host's descriptor number, since that is what the
  // child's shell can look for.
  int door_fd = HostFdOfHandle(CurrentPsp(), uint16_t(door_file));
  Script("FDS.COM",
         "for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && echo \"$fd open\"; done; echo end");
  OutputTo("D:\\FDS.TXT");
  // 0, 1 and 2 must be reported open, which proves that the probe works; the two numbers after
  // them must not be. The final "end" shows that the script ran through.
  std::string tail = " 0 1 2 " + std::to_string(inherited) + " " + std::to_string(door_fd);
  ASSERT_EQ(Exec("D:\\FDS.COM", tail), 0);
  close(inherited);
  EXPECT_EQ(Get("FDS.TXT"), "0 open\n1 open\n2 open\nend\n");
}

TEST_F(DosExecTest, CommandProcessorRunsOneCommandOfTheHostShell) {
  OutputTo("D:\\OUT.TXT");
  ASSERT_EQ(Exec("Z:\\COMMAND.COM", " /C echo hello; exit 4"), 0);
  EXPECT_EQ(ReturnCode(), 0x0004);
  EXPECT_EQ(Get("OUT.TXT"), "hello\n");
  // The shell sends SIGINT to itself. The low byte of the expected 0102h equals that signal's
  // number, 2, and the high byte 1 marks the Ctrl-C ending.
  ASSERT_EQ(Exec("Z:\\COMMAND.COM", "/c kill -INT $$"), 0);
  EXPECT_EQ(ReturnCode(), 0x0102);  // stopped like Ctrl-C
}

// Drive Z: is there from the start, but its host directory is made only when
// a name on it is first used, and goes at shut-down.
TEST_F(DosExecTest, MachineDriveIsMadeWhenFirstUsedAndRemovedAtShutDown) {
  // With a temporary directory of its own, the test can take every entry in it for the machine's
  // work.
  std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  // The old value is copied before the constructor's body calls setenv, which may invalidate the
  // pointer from getenv. Afterwards `old` only tells whether the variable was set at all.
  struct TmpDir {
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    explicit TmpDir(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }
    ~TmpDir() { old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR"); }
  } tmpdir(tmp);
  auto entries = [&] {
    std::vector<std::string> names;
    if (DIR* d = opendir(tmp.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  };
  char* env[] = {drive_.data(), console_.data(), nullptr};
  // The machine is booted again so that it starts with the changed TMPDIR.
  Boot(1, argv_, env);
  SetIoChecking(false);
  EXPECT_TRUE(entries().empty()) << "nothing made at boot";
  Registers r;
  r.AX = 0x0E00;
  r.DX = 25;  // Z:
  Intr(0x21, r);
  r = Registers();
  r.AX = 0x1900;
  Intr(0x21, r);
  EXPECT_EQ(r.AL(), 25) << "Z: is a valid drive before it is used";
  EXPECT_TRUE(entries().empty());

  OutputTo("D:\\OUT.TXT");
  // Running COMMAND.COM is the first use of a name on Z:, so the directory must exist from here
  // on.
  ASSERT_EQ(Exec("Z:\\COMMAND.COM", "/C echo shell; exit 5"), 0);
  EXPECT_EQ(ReturnCode(), 0x0005);
  EXPECT_EQ(Get("OUT.TXT"), "shell\n");
  std::vector<std::string> made = entries();
  ASSERT_EQ(made.size(), 1u);
  // rfind with position 0 tests for the prefix only; the rest of the name is left open.
  EXPECT_EQ(made[0].rfind("doorpc-z.", 0), 0u) << made[0];
  EXPECT_EQ(ContentsOf("Z:\\COMMAND.COM").substr(0, 11), "The machine");

  Shutdown();
  EXPECT_TRUE(entries().empty()) << "the drive's directory is removed";
}

// COMMAND.COM takes its commands in any case: EXIT however it is written ends
// the interactive shell (what follows it is not run), in the shells a sysop
// may set, and the shell's startup file is gone afterwards.
TEST_F(DosExecTest, ExitInAnyCaseEndsTheInteractiveShell) {
  std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Put("RC.SH", "echo sourced\n");
  struct Case {
    const char* shell;
    const char* exit;
    bool own_env;  // an ENV of the sysop's own, which still runs
    const char* output;
    bool home = false;  // a HOME with a .bashrc, which bash still reads
  } cases[] = {
      {"/bin/sh", "EXIT 3", false, "before\n"},
      {"/bin/sh", "Exit 3", false, "before\n"},
      {"/bin/sh", "eXiT 3", false, "before\n"},
      {"/bin/sh", "exit 3", false, "before\n"},
      {"/bin/sh", "EXIT 3", true, "sourced\nbefore\n"},
      {"/bin/bash", "EXIT 3", false, "before\n"},
      {"/bin/bash", "exiT 3", false, "before\n"},
      {"/bin/bash", "EXIT 3", false, "bashrc\nbefore\n", true},
  };
  std::string home = dir_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  {
    FILE* rc = std::fopen((home + "/.bashrc").c_str(), "w");
    ASSERT_NE(rc, nullptr);
    std::fputs("echo bashrc\n", rc);
    std::fclose(rc);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + " " + c.exit);
    if (access(c.shell, X_OK) != 0) continue;
    SetHostShell(c.shell);
    Put("IN.TXT", std::string("echo before\n") + c.exit + "\necho after\n");
    InputFrom("D:\\IN.TXT");
    OutputTo("D:\\OUT.TXT");
    std::vector<std::string> env = {"PROMPT=$p$g"};
    if (c.own_env) env.push_back(std::string("ENV=") + Host("RC.SH"));
    if (c.home) env.push_back("HOME=" + home);
    ASSERT_EQ(Exec("Z:\\COMMAND.COM", "", env), 0);
    EXPECT_EQ(ReturnCode(), 3);
    EXPECT_EQ(Get("OUT.TXT"), c.output);
    DIR* d = opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> left;
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "doorpc-sh", 9) == 0) left.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(left.empty()) << left[0];
  }
  SetHostShell("");
  saved.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", saved.c_str(), 1);
}

TEST_F(DosExecTest, CommandProcessorRunsABatchFileAsItsScript) {
  // The body is text for the host shell, which gets the word after the batch file's name as $1.
  Put("RUN.BAT", "echo batch \"$1\"\n");
  OutputTo("D:\\OUT.TXT");
  ASSERT_EQ(Exec("Z:\\COMMAND.COM", "/c D:\\RUN.BAT x"), 0);
  EXPECT_EQ(Get("OUT.TXT"), "batch x\n");
}

// In the third case $l, $b and $q give <, | and =, $$ gives an escaped dollar, and the unknown $x
// vanishes. In the last one the backquote, the backslash and the lone $ at the end are dropped.
TEST_F(DosExecTest, DollarCodesOfThePromptBecomeTheShellsPrompt) {
  struct Case {
    const char* prompt;
    const char* shown;
  } cases[] = {
      {"$p$g", "$PWD>"},
      {"Type \"EXIT\" to return$_$P$G", "Type \"EXIT\" to return\n$PWD>"},
      {"$l$b$q$$$x", "<|=\\$"},
      {"a`b\\c$", "abc"},  // nothing of the text reaches the shell's own expansions
  };
  for (const Case& c : cases) EXPECT_EQ(HostShellPrompt(c.prompt), c.shown) << c.prompt;
}

// Here the child is a function of the test, registered under the host path of an empty file. It
// runs inside Exec with the child's PSP current and hands its findings back through captured
// variables.
class MachineChildTest : public DosExecTest {};

TEST_F(MachineChildTest, ChildHasItsOwnPspMemoryAndDtaAndEnds) {
  Put("KID.COM", "");
  uint16_t door = CurrentPsp();
  // The parent sets a DTA of its own, so that the test can see it restored after the child has
  // ended.
  Registers set_dta;
  set_dta.AX = 0x1A00;
  set_dta.DS = kSeg;
  set_dta.DX = 0x800;
  Intr(0x21, set_dta);
  // Free memory before the child: a mark it will have overwritten.
  std::vector<Mcb> before = WalkMcbChain();
  // An MCB takes one paragraph, so the memory it describes starts at the next segment.
  uint16_t free_seg = uint16_t(before.back().seg + 1);
  std::memcpy(Mem().At(free_seg, 0), "MARK", 4);

  uint16_t child = 0, child_env = 0;
  std::string tail, path_in_env;
  FarPtr child_dta;
  RegisterMachineProgram(Host("KID.COM"), [&] {
    child = CurrentPsp();
    child_env = Mem().Word(child, 0x2C);
    // The tail must be copied before the search below: the child's default DTA is also at PSP:80h,
    // and the search result overwrites it.
    tail = std::string(reinterpret_cast<char*>(Mem().At(child, 0x81)), Mem().Byte(child, 0x80));
    Registers r;
    r.AX = 0x2F00;
    Intr(0x21, r);
    child_dta = FarPtr(r.ES, r.BX);
    EXPECT_EQ(Dos(0x4E00, "D:\\*.COM", 0), 0);  // into the child's own DTA
    r = Registers();
    // 4Ch must leave the function for good and continue after the parent's EXEC; reaching the next
    // line is a failure.
    r.AX = 0x4C07;
    Intr(0x21, r);
    ADD_FAILURE() << "4Ch returned";
  });
  ASSERT_EQ(Exec("D:\\KID.COM", " a b"), 0);
  EXPECT_EQ(ReturnCode(), 0x0007);
  EXPECT_NE(child, door);
  EXPECT_EQ(tail, " a b");
  EXPECT_EQ(child_dta, FarPtr(child, 0x80));
  EXPECT_EQ(Mem().Word(child, 0x16), door);  // parent PSP
  EXPECT_NE(child_env, 0);
  EXPECT_EQ(CurrentPsp(), door);
  EXPECT_EQ(CurrentDta(), FarPtr(kSeg, 0x800));
  // The mark is gone because the child was given this memory.
  EXPECT_NE(std::memcmp(Mem().At(free_seg, 0), "MARK", 4), 0);
  // Every block of the child is free again.
  std::vector<Mcb> after = WalkMcbChain();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].seg, before[i].seg);
    EXPECT_EQ(after[i].owner, before[i].owner);
  }
}

TEST_F(MachineChildTest, ChildThatStaysResidentKeepsItsBlock) {
  Put("TSR.COM", "");
  uint16_t child = 0;
  RegisterMachineProgram(Host("TSR.COM"), [&] {
    child = CurrentPsp();
    Registers r;
    // Function 31h ends the child with code 5 and keeps DX = 40h paragraphs, which is 1 KiB.
    r.AX = 0x3105;
    r.DX = 0x40;
    Intr(0x21, r);
  });
  ASSERT_EQ(Exec("D:\\TSR.COM", ""), 0);
  EXPECT_EQ(ReturnCode(), 0x0305);
  bool kept = false;
  for (const Mcb& b : WalkMcbChain())
    if (b.seg + 1 == child) kept = b.owner == child && b.paragraphs == 0x40;
  EXPECT_TRUE(kept);
}

TEST_F(MachineChildTest, HandlesOpenedNoInheritStayWithTheParent) {
  Put("KID.COM", "");
  Put("A.TXT", "a");
  int shared = Dos(0x3D00, "D:\\A.TXT");
  // Bit 7 of the open mode (80h) keeps the handle from children.
  int kept = Dos(0x3D80, "D:\\A.TXT");
  ASSERT_GE(shared, 5);
  ASSERT_GE(kept, 5);
  // The PSP's handle table is 20 bytes at 18h, with FFh for a closed handle. Starting from zeros,
  // the check of `kept` fails if the child never ran.
  uint8_t table[20] = {};
  RegisterMachineProgram(Host("KID.COM"),
                         [&] { std::memcpy(table, Mem().At(CurrentPsp(), 0x18), 20); });
  ASSERT_EQ(Exec("D:\\KID.COM", ""), 0);
  EXPECT_NE(table[shared], 0xFF);
  EXPECT_EQ(table[kept], 0xFF);
}

}  // namespace
}  // namespace pc
