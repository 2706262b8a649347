// The news door inside the machine, headless: COM1 is a `pair` wire whose far
// end this test holds as the caller, the board's files are written from the
// kit's own field layouts, and the clock is driven by hand. Run from beside
// NEWS.ASC; exits non-zero when a check fails.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kit/core/board_files.h"
#include "kit/core/kit_startup.h"
#include "news_door.h"
#include "pc/console/video.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

bool Has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The text of what the caller got, without its ANSI sequences.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\033') {
      out += s[i];
      continue;
    }
    i = s.find_first_of("ABCDHJKmsu", i + 2);  // the sequence's final letter
    if (i == std::string::npos) break;
  }
  return out;
}

// A caller on the board's node 0, in a directory of its own.
std::string WriteBoardFiles() {
  char tmpl[] = "/tmp/newsdoor.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  uint8_t drop[kit::kPceDoorSize] = {};
  kit::pcedoor::CallerName.Set(drop, "Jane Doe");
  kit::pcedoor::NumberOfCalls.Set(drop, 1);
  kit::pcedoor::ComPortNumber.Set(drop, 1);
  kit::pcedoor::ConnectionSpeed.Set(drop, 38400);
  kit::pcedoor::MinutesLeftField.Set(drop, 45);
  kit::pcedoor::ScreenLength.Set(drop, 24);
  kit::pcedoor::AnsiCaller.Set(drop, true);
  uint8_t config[kit::kBoardConfigSize] = {};
  kit::express_cfg::BoardName.Set(config, "The Wind Tunnel");
  std::ofstream(dir + "/PCEDOOR.DA0", std::ios::binary)
      .write(reinterpret_cast<char*>(drop), sizeof drop);
  std::ofstream(dir + "/EXPRESS.CF0", std::ios::binary)
      .write(reinterpret_cast<char*>(config), sizeof config);
  return dir;
}

// The caller: reads what the door sends and answers its two questions, each
// once it has been asked.
std::string seen;
void Caller() {
  static bool answered = false, back = false;
  pc::MachineClock().Advance(10'000'000);  // 10 ms of machine time a wait
  pc::PairPeer* caller = pc::ComPeer(1);
  seen += caller->Take();
  if (!answered && Has(Plain(seen), "[Y/n] ")) {
    caller->Send("y");
    answered = true;
  }
  if (!back && Has(seen, "Press any key")) {
    caller->Send("x");
    back = true;
  }
}

std::string LocalRow(int row) {
  std::string s;
  for (int column = 0; column < 80; ++column) s += char(pc::VideoCell(0, row - 1, column)[0]);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace

int main() {
  std::string dir = WriteBoardFiles();
  std::string board = "PCEXPRESS=C:" + dir;
  char* env[] = {board.data(), const_cast<char*>("DOORPC_COM1=pair"),
                 const_cast<char*>("DOORPC_CONSOLE=none"), nullptr};
  char* argv[] = {const_cast<char*>("newsdoor"), nullptr};
  pc::Boot(1, argv, env);
  pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 20, 15, 0, 0});
  pc::SetYieldHook(Caller);
  pc::ComPeer(1)->SetCarrier(true);

  int code = pc::RunProgram(kit::StartedDoor<NewsDoor>);
  seen += pc::ComPeer(1)->Take();

  Check(code == 0, "the door ends with error level 0");
  Check(Has(seen, "\033[0;1;36mHello Jane Doe\033[0;37m, welcome to \033[0;1;37mThe Wind Tunnel"),
        "the greeting, in colour, with the caller's and the board's names");
  Check(Has(seen, "Your first call here!"), "a first caller is told so");
  std::string text = Plain(seen);
  Check(Has(text, "Read today's news? [Y/n] Yes\r\n\r\nToday on the board\r\n"),
        "the answer, then the news");
  Check(Has(text, "Press any key to return to The Wind Tunnel, Jane Doe. "), "the way back");
  Check(LocalRow(3) == "Hello Jane Doe, welcome to The Wind Tunnel.",
        "the sysop's screen shows the call below the status bar");
  Check(pc::ComPeer(1)->HangUps() == 0, "the caller is not hung up");
  pc::Shutdown();
  if (failures) std::printf("caller saw:\n%s\n", seen.c_str());
  return failures ? 1 : 0;
}
