// The executor's copy of the environment that children receive. It comes
// into being at the first ExecSetEnv and lives until the program ends; from
// then on every environment read of the kit goes through it.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

// Start-up of the executor: no copy, no command processor, no pre-exec hook.
void ResetExecutor();

// The value of a variable; empty when absent.
Text ExecGetEnv(std::string_view Name);
// "NAME=value" sets or replaces, "NAME=" removes; names are stored upper case.
void ExecSetEnv(std::string_view Assignment);

// A DOS environment block of the copy's variables on a paragraph boundary:
// false when there is nothing to build (no copy, or no variable), or with
// `Failed` set when memory is short. FreeEnvironmentBlock gives it back.
struct EnvironmentBlock {
  uint8_t* Data = nullptr;  // on a paragraph boundary
  uint16_t Size = 0;        // bytes, the final zero included
  void* Raw = nullptr;
  uint16_t RawSize = 0;
};
bool BuildEnvironmentBlock(EnvironmentBlock& Block, bool& Failed);
void FreeEnvironmentBlock(EnvironmentBlock& Block);

}  // namespace kit
