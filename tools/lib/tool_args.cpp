/*
 * Walks a command line by one index that Next, Value and Number move forward, and ends the process
 * through Fail when an argument cannot be used.
 */
#include "tools/lib/tool_args.h"

#include <cstdio>
#include <cstdlib>

namespace tools {

void ToolFail(const std::string& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool.c_str(), message.c_str());
  std::exit(2);
}

bool ToolArgs::Next() {
  // The first call stays on argument 0; only later ones advance.
  if (started_) ++at_;
  started_ = true;
  if (at_ >= args_.size()) return false;
  if (args_[at_] == "--") {
    rest_.assign(args_.begin() + long(at_) + 1, args_.end());
    at_ = args_.size();
    return false;
  }
  return true;
}

std::string ToolArgs::Value() {
  if (at_ + 1 >= args_.size()) Fail(Arg() + " wants a value");
  return args_[++at_];
}

int ToolArgs::Number(int min, int max) {
  std::string option = Arg();
  std::string text = Value();
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The empty test is needed because strtol leaves end on the terminator there too. With 0..65535,
  // 70000 and 80x both fail.
  if (text.empty() || *end != 0 || v < min || v > max)
    Fail(option + " is " + std::to_string(min) + ".." + std::to_string(max) + ", not '" + text +
         "'");
  return int(v);
}

bool ToolArgs::TakeBoardOption(BoardSettings& s) {
  try {
    return tools::TakeBoardOption(args_, at_, s);
  } catch (const BoardError& e) {
    Fail(e.what());
  }
}

void ToolArgs::Unknown() const {
  Fail("unknown option " + Arg() + " (see " + tool_ + " --help)");
}

}  // namespace tools
