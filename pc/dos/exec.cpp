#include "pc/dos/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "pc/console/terminal.h"
#include "pc/core/cpu.h"
#include "pc/core/settings.h"
#include "pc/dos/command_processor.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/dos/handles.h"
#include "pc/dos/host_program.h"
#include "pc/dos/memory.h"
#include "pc/dos/names.h"

namespace pc {
namespace {

constexpr uint8_t kFreedFill = 0xF6;  // what a loaded program leaves in memory it was given
// 512 bytes: the 100h-byte PSP and as much again. LoadChild subtracts 100h from the block's size,
// which must not wrap below zero.
constexpr uint16_t kMinChildParagraphs = 0x20;

// Thrown by DosTerminate inside a child of the machine; its EXEC catches it.
struct ChildEnd {
  uint8_t code;
  uint8_t type;
  uint16_t keep;  // paragraphs kept by 31h
};

struct ExecState {
  std::map<std::string, MachineProgram> programs;
  int in_process = 0;  // children of the machine running now
  // End type in the high byte, exit code in the low byte.
  uint16_t return_code = 0;
  void (*terminate)(uint8_t) = nullptr;
};

ExecState& State() {
  static auto* state = new ExecState();
  return *state;
}

// The DOS environment block at `seg` as its strings.
std::vector<std::string> EnvironmentAt(uint16_t seg) {
  std::vector<std::string> vars;
  uint16_t ofs = 0;
  // An empty string ends the block. "A=1" at offset 0 takes 4 bytes with its zero, so the next
  // string starts at 4; the offset limit stops a block that has no end.
  while (ofs < 0x7FF0 && Mem().Byte(seg, ofs) != 0) {
    std::string v = ReadAsciiz(FarPtr(seg, ofs), 0x8000);
    vars.push_back(v);
    ofs = uint16_t(ofs + v.size() + 1);
  }
  return vars;
}

std::string ValueOf(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& v : env)
    if (v.size() > name.size() && v[name.size()] == '=' &&
        DosUpper(v.substr(0, name.size())) == name)
      return v.substr(name.size() + 1);
  return "";
}

// The host directory of the current drive's current directory.
std::string HostCurrentDirectory() {
  DosName n;
  if (ResolveDosName(".", n)) return "";
  return n.host;
}

// Fills every free block's data with what a program would leave there.
void OverwriteFreeMemory() {
  for (const Mcb& b : WalkMcbChain())
    if (b.owner == 0)
      std::memset(Mem().At(uint16_t(b.seg + 1), 0), kFreedFill, size_t(b.paragraphs) * 16);
}

void FreeBlocksOf(uint16_t psp) {
  // Freeing changes the chain, so the walk starts afresh after each free until no block has this
  // owner.
  bool again = true;
  while (again) {
    again = false;
    for (const Mcb& b : WalkMcbChain()) {
      if (b.owner == psp) {
        DosFree(uint16_t(b.seg + 1));
        again = true;
        break;
      }
    }
  }
}

// Builds the child's environment block and PSP block; 0 or a DOS error.
uint16_t LoadChild(const std::string& dos_path, FarPtr params, uint16_t& child_psp,
                   std::vector<std::string>& env_strings) {
  Memory& m = Mem();
  uint16_t parent = CurrentPsp();
  // The parameter block's first word is the environment segment; 0 means a copy of the parent's,
  // found at 2Ch in its PSP.
  uint16_t env_src = m.Word(params.Seg, params.Ofs);
  if (env_src == 0) env_src = m.Word(parent, 0x2C);
  env_strings = env_src ? EnvironmentAt(env_src) : std::vector<std::string>();

  std::string block;
  for (const std::string& v : env_strings) block += v + '\0';
  // An empty string closes the variables; the word 1 and the program's path follow it, as DOS lays
  // them out.
  block.push_back('\0');
  block.push_back('\1');
  block.push_back('\0');
  block += DosUpper(dos_path);
  block.push_back('\0');
  if (block.size() > 0x8000) return dos_error::kBadEnvironment;

  uint16_t error = 0, largest = 0;
  // Rounds up to whole paragraphs: 100 bytes take 7. Allocated before the size query below, so
  // that the query sees what is left.
  uint16_t env_seg = DosAllocate(uint16_t((block.size() + 15) / 16), error, largest);
  if (!env_seg) return dos_error::kInsufficientMemory;
  // Asks for more than there is to learn the largest free block, which the child then gets whole.
  DosAllocate(0xFFFF, error, largest);
  if (largest < kMinChildParagraphs) {
    DosFree(env_seg);
    return dos_error::kInsufficientMemory;
  }
  uint16_t psp = DosAllocate(largest, error, largest);
  if (!psp) {
    DosFree(env_seg);
    return dos_error::kInsufficientMemory;
  }
  uint16_t block_paragraphs = m.Word(uint16_t(psp - 1), 3);
  // With the child as owner of both blocks, FreeBlocksOf releases them together and
  // OverwriteFreeMemory passes them by.
  m.SetWord(uint16_t(env_seg - 1), 1, psp);
  m.SetWord(uint16_t(psp - 1), 1, psp);
  std::memset(m.At(env_seg, 0), 0, block.size());
  std::memcpy(m.At(env_seg, 0), block.data(), block.size());

  std::memset(m.At(psp, 0), 0, 0x100);
  m.SetByte(psp, 0, 0xCD);
  m.SetByte(psp, 1, 0x20);
  // First segment past the block: PSP 1000h with 9000h paragraphs gives A000h.
  m.SetWord(psp, 2, uint16_t(psp + block_paragraphs));
  // Saved here so that EndChild can put back vectors the child changed.
  m.SetFar(psp, 0x0A, GetVector(0x22));
  m.SetFar(psp, 0x0E, GetVector(0x23));
  m.SetFar(psp, 0x12, GetVector(0x24));
  m.SetWord(psp, 0x16, parent);
  InheritHandles(parent, psp);
  m.SetWord(psp, 0x2C, env_seg);
  FarPtr fcb1 = m.Far(params.Seg, uint16_t(params.Ofs + 6));
  FarPtr fcb2 = m.Far(params.Seg, uint16_t(params.Ofs + 10));
  if (!fcb1.IsNil()) std::memcpy(m.At(psp, 0x5C), m.At(fcb1), 16);
  if (!fcb2.IsNil()) std::memcpy(m.At(psp, 0x6C), m.At(fcb2), 16);
  FarPtr tail = m.Far(params.Seg, uint16_t(params.Ofs + 2));
  // At most 126 characters, so the closing 0Dh lands no further than 81h + 7Eh = FFh, the PSP's
  // last byte.
  uint8_t len = tail.IsNil() ? 0 : std::min<uint8_t>(*m.At(tail), 126);
  m.SetByte(psp, 0x80, len);
  for (uint8_t i = 0; i < len; ++i)
    m.SetByte(psp, uint16_t(0x81 + i), *m.At(tail.Linear() + 1u + i));
  m.SetByte(psp, uint16_t(0x81 + len), 0x0D);
  // The child owns all of this memory now and overwrites it.
  std::memset(m.At(psp, 0x100), kFreedFill, size_t(block_paragraphs) * 16 - 0x100);
  OverwriteFreeMemory();
  child_psp = psp;
  return 0;
}

std::string TailOf(uint16_t psp) {
  uint8_t len = Mem().Byte(psp, 0x80);
  return std::string(reinterpret_cast<const char*>(Mem().At(psp, 0x81)), len);
}

// Gives the host descriptor behind a DOS handle, or -1 when it is neither the console nor a file.
int StdFd(uint16_t psp, uint16_t handle, int console_fd) {
  int fd = -1;
  switch (TargetOfHandle(psp, handle, fd)) {
    case HandleTarget::kConsole:
      return console_fd;
    case HandleTarget::kFile:
      return fd;
    default:
      return -1;
  }
}

uint16_t RunOnHost(const std::string& host, bool command_processor, uint16_t psp,
                   const std::vector<std::string>& env, uint16_t& code) {
  HostChild c;
  c.cwd = HostCurrentDirectory();
  c.env = env;
  std::string tail = TailOf(psp);
  std::string startup;
  if (command_processor) {
    bool interactive = false;
    c.argv = HostShellArguments(tail, interactive);
    c.path = c.argv[0];
    if (interactive) {
      std::erase_if(c.env, [](const std::string& v) { return v.rfind("PS1=", 0) == 0; });
      c.env.push_back("PS1=" + HostShellPrompt(ValueOf(env, "PROMPT")));
      startup = AddShellStartup(c.argv, c.env);
    }
  } else {
    if (access(host.c_str(), X_OK) != 0) return dos_error::kBadFormat;
    c.path = host;
    c.argv = {host};
    for (const std::string& w : SplitCommandWords(tail)) c.argv.push_back(w);
  }
  int in_fd = -1, out_fd = -1;
  TerminalFdsForChild(in_fd, out_fd);
  c.std_fds[0] = StdFd(psp, 0, in_fd);
  c.std_fds[1] = StdFd(psp, 1, out_fd);
  c.std_fds[2] = StdFd(psp, 2, out_fd);
  uint16_t error = RunHostChild(c, code);
  if (!startup.empty()) unlink(startup.c_str());
  return error;
}

void EndChild(uint16_t psp, uint16_t parent, const ChildEnd& end) {
  Memory& m = Mem();
  // The saved vectors lie in the child's PSP, so they are read back before its memory is freed.
  SetVector(0x22, m.Far(psp, 0x0A));
  SetVector(0x23, m.Far(psp, 0x0E));
  SetVector(0x24, m.Far(psp, 0x12));
  CloseAllHandles(psp);
  if (end.type == termination::kResident) {
    uint16_t largest = 0;
    // A resident child keeps its PSP block, at least 6 paragraphs of it, and its environment
    // block, which is not freed.
    DosResize(psp, std::max<uint16_t>(end.keep, 6), largest);
  } else {
    FreeBlocksOf(psp);
  }
  ForgetDta(psp);
  SetCurrentPsp(parent);
  State().return_code = uint16_t((end.type << 8) | end.code);
}

}  // namespace

void RegisterMachineProgram(const std::string& host_path, MachineProgram program) {
  State().programs[host_path] = std::move(program);
}

uint16_t DosExec(const std::string& program, FarPtr params) {
  DosName n;
  // The checks from here to LoadChild come before any block is allocated, so their errors need no
  // undoing.
  if (uint16_t e = ResolveDosName(program, n)) return e;
  if (!n.last_exists) return dos_error::kFileNotFound;
  struct stat st;
  if (stat(n.host.c_str(), &st) != 0) return dos_error::kFileNotFound;
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  auto machine = State().programs.find(n.host);
  // COMMAND.COM stands for the shell, so its own file need not be executable.
  bool command_processor = n.host == CommandProcessorHost();
  if (machine == State().programs.end() && !command_processor && access(n.host.c_str(), X_OK) != 0)
    return dos_error::kBadFormat;

  uint16_t parent = CurrentPsp();
  uint16_t psp = 0;
  std::vector<std::string> env;
  if (uint16_t e = LoadChild(program, params, psp, env)) return e;
  SetCurrentPsp(psp);

  ChildEnd end{0, termination::kNormal, 0};
  if (machine != State().programs.end()) {
    // A copy, so the program stays alive if the map changes while it runs.
    MachineProgram run = machine->second;
    ++State().in_process;
    try {
      run();
    } catch (const ChildEnd& e) {
      end = e;
    } catch (...) {
      // Other exceptions pass on after the count, memory and PSP are restored; a count left too
      // high would make DosTerminate throw with no DosExec to catch it.
      --State().in_process;
      EndChild(psp, parent, end);
      throw;
    }
    --State().in_process;
  } else {
    uint16_t code = 0;
    uint16_t e = RunOnHost(n.host, command_processor, psp, env, code);
    if (e) {
      EndChild(psp, parent, end);
      // A failed run leaves no result for function 4Dh.
      State().return_code = 0;
      return e;
    }
    end.code = uint8_t(code);
    end.type = uint8_t(code >> 8);
  }
  EndChild(psp, parent, end);
  return 0;
}

uint16_t DosReturnCode() {
  uint16_t code = State().return_code;
  State().return_code = 0;
  return code;
}

void DosTerminate(uint8_t code, uint8_t type) {
  // Unwinds to the innermost DosExec, so of two nested machine programs only the inner one ends.
  if (State().in_process > 0) throw ChildEnd{code, type, 0};
  if (State().terminate) State().terminate(code);
  // Reached when no handler is set or it returns; _Exit skips atexit handlers and static
  // destructors.
  std::_Exit(code);
}

void SetProgramTerminateHandler(void (*handler)(uint8_t code)) {
  State().terminate = handler;
}

void InstallDosExec(const MachineSettings& settings) {
  // The terminate handler is left alone, so one set before installing stays in force.
  ExecState& s = State();
  s.programs.clear();
  s.in_process = 0;
  s.return_code = 0;
  SetHostShell(settings.shell);
  MakeMachineDrive();
  RegisterDosFunction(0x4B, [](Registers& r) {
    if (r.AL() != 0x00) {
      DosFail(r, dos_error::kInvalidFunction);
      return;
    }
    uint16_t e = DosExec(ReadAsciiz(FarPtr(r.DS, r.DX), 128), FarPtr(r.ES, r.BX));
    if (e)
      DosFail(r, e);
    else
      DosOk(r);
  });
  RegisterDosFunction(0x4D, [](Registers& r) { r.AX = DosReturnCode(); });
  RegisterDosFunction(0x4C, [](Registers& r) { DosTerminate(r.AL(), termination::kNormal); });
  RegisterDosFunction(0x31, [](Registers& r) {
    // DX is the number of paragraphs to keep. With no machine child running, the program ends as
    // with 4Ch.
    if (State().in_process > 0) throw ChildEnd{r.AL(), termination::kResident, r.DX};
    DosTerminate(r.AL(), termination::kNormal);
  });
}

void ShutdownDosExec() {
  ExecState& s = State();
  s.programs.clear();
  RemoveMachineDrive();
}

}  // namespace pc
