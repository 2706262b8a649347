// Runs the machine on the terminal it is started on and logs every key word
// int 16h gives, with the shift flags, until the key q.
#include <cstdio>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/machine.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pc::Boot(argc, argv, environ);
  std::FILE* log = std::fopen(argv[1], "w");
  if (!log) return 3;
  std::fprintf(log, "ready\n");
  std::fflush(log);
  for (;;) {
    pc::Registers r;
    r.SetAH(0x10);
    pc::Intr(0x16, r);
    std::fprintf(log, "%04X/%X\n", r.AX, pc::BdaByte(pc::bda::kShiftFlags) & 0x0F);
    std::fflush(log);
    if (r.AX == 0x1071) break;
  }
  std::fclose(log);
  pc::Shutdown();
  return 0;
}
