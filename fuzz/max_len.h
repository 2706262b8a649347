// A target's own default for libFuzzer's -max_len, for targets whose runs
// grow with the input while their state stays a few bytes deep. Called from
// LLVMFuzzerInitialize, before libFuzzer reads its flags; -max_len on the
// command line still wins.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline void DefaultMaxLen(int* argc, char*** argv, int max_len) {
  static std::vector<char*> args;
  static std::string flag;
  args.assign(*argv, *argv + *argc);
  for (char* a : args)
    if (std::string_view(a).starts_with("-max_len=")) return;
  flag = "-max_len=" + std::to_string(max_len);
  args.insert(args.begin() + 1, flag.data());
  *argc = int(args.size());
  args.push_back(nullptr);
  *argv = args.data();
}

}  // namespace fuzz
