// The tools' command lines: their own options, boardfile's write options
// (which launch and nodehost take too), and "--" before the door's switches.
// A bad command line ends the tool with exit code 2 and its name in front
// of the message.
#pragma once
#include <string>
#include <vector>

#include "tools/lib/board_writer.h"

namespace tools {

[[noreturn]] void ToolFail(const std::string& tool, const std::string& message);

class ToolArgs {
 public:
  ToolArgs(std::string tool, std::vector<std::string> args)
      : tool_(std::move(tool)), args_(std::move(args)) {}

  // Moves to the next argument; false at the end, or at "--" (what follows
  // it is then Rest()).
  bool Next();
  const std::string& Arg() const { return args_[at_]; }
  // The value after the current option.
  std::string Value();
  // A whole number of the option in min..max.
  int Number(int min, int max);
  // Takes the current argument as a board-file option; false when it is none.
  bool TakeBoardOption(BoardSettings& s);
  // An option nobody knows.
  [[noreturn]] void Unknown() const;
  [[noreturn]] void Fail(const std::string& message) const { ToolFail(tool_, message); }
  const std::vector<std::string>& Rest() const { return rest_; }

 private:
  std::string tool_;
  std::vector<std::string> args_, rest_;
  size_t at_ = 0;
  bool started_ = false;
};

}  // namespace tools
