// RunProgram: the entry of the executor and its decisions.
#include "exec/command_search.h"
#include "exec/resident_stub.h"
#include "exec/swap_exec.h"

namespace kit {
namespace {

// The result of a run, with what it allocated given back.
struct RunResources {
  EnvironmentBlock Env;
  RedirectionNames Names;
  // Runs on each return of RunProgram, so the early exits need no clean-up of their own.
  ~RunResources() {
    FreeEnvironmentBlock(Env);
    FreeRedirectionNames(Names);
  }
};

}  // namespace

uint16_t RunProgram(const Text& Program, const Text& Params, uint16_t SwapMethod,
                    uint16_t NeededMemory, bool UseEnvironmentCopy) {
  ExecutorState& e = Executor();
  Text program = Program;
  Text params = Params;
  RunResources run;

  LocateCommandProcessor();
  int16_t kind = FindProgram(program);
  if (kind == kKindNotFound) return kExecNotFound;
  // A negative kind is added as its magnitude: -3 becomes 0203h.
  if (kind < 0) return uint16_t(kExecNotFound - kind);
  if (kind == kKindBatch || kind == kKindShell) {
    if (e.CommandProcessorPath.empty()) return kExecNoShell;
    Text tail = e.CommandProcessorOptions;
    // With empty options, X.BAT and the parameters "a b" become "/c X.BAT a b".
    if (kind == kKindBatch) tail += ("/c " + program + " ").View();
    tail += params.View();
    params = tail;
    program = e.CommandProcessorPath;
  }

  size_t lt = params.Pos("<"), gt = params.Pos(">");
  if (lt || gt) {
    // Pos gives 0 for a missing character, so min is right only when both occur; with 0 and 7, max
    // picks 7.
    size_t start = lt && gt ? std::min(lt, gt) : std::max(lt, gt);
    if (!ParseRedirections(params, start, run.Names)) return kExecRedirection;
  }

  if (UseEnvironmentCopy && e.EnvTable) {
    bool failed = false;
    BuildEnvironmentBlock(run.Env, failed);
    if (failed) return kExecNoEnvMemory;
  }

  // The sign selects the run: -1 chains, 0 stays in place, and positive method bits swap.
  int32_t flags = kRunChain;
  ShortString<81> swap_name;
  if (SwapMethod != 0) {
    pc::Registers r;
    r.AX = 0x4800;
    // No block of FFFFh paragraphs can be had, so the call fails and returns the largest free size
    // in BX.
    r.BX = 0xFFFF;
    DosCall(r);
    uint16_t largest = r.BX;
    if (NeededMemory < largest) {
      flags = kRunInPlace;
    } else {
      flags = SwapMethod;
      if (flags & kSwapFile) {
        ShortString<81> dir;
        if (!ChooseSwapDirectory(dir)) {
          flags &= ~kSwapFile;
        } else {
          r = pc::Registers();
          r.AX = 0x3000;
          DosCall(r);
          // DOS 2 has no call to create a uniquely named file, so the full name is made here;
          // later versions get just the directory.
          if (r.AL() < 3) {
            swap_name = Dos2SwapName(dir);
          } else {
            flags |= kSwapUniqueName;
            swap_name = dir;
          }
        }
      }
    }
  }
  if (flags > 0) {
    if (run.Env.Size == 0) flags |= kSwapNoEnvBlock;
    int got = PrepareSwap(flags, swap_name);
    // -1 becomes 0101h and -2 becomes 0102h.
    if (got < 0) return uint16_t(0x0100 - got);
  }
  if (e.PreExecHook) {
    uint16_t answer = e.PreExecHook(kind, uint16_t(flags), program, params);
    if (answer) {
      // A non-zero answer cancels the run after the swap space was reserved, so it has to be
      // released here.
      if (flags > 0) ReleaseSwapSpace(e.Swap);
      return answer;
    }
  }
  // The runtime of this machine takes over no interrupt vector at start-up
  // (its faults are the host's signals): the child sees them as they were.
  return ExecWithSwap(flags, program, params, run.Env, run.Names);
}

}  // namespace kit
