// boardfile: writes a node's board files (the caller's drop file, the node's
// board configuration, the conference file and the call counters) into a
// board directory from readable settings, and shows an existing drop file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tools/lib/board_writer.h"
#include "tools/lib/tool_args.h"

namespace {

using namespace kit;
using tools::BoardFilePath;

// The usage text comes in two parts because main prints tools::kBoardOptionsHelp between them.
// This part therefore ends with the heading of the option list.
const char kUsageHead[] =
    "usage: boardfile write DIR [options]   write a node's board files into DIR\n"
    "       boardfile show DIR [-n N]       print the drop file (and the other files) of node N\n"
    "       boardfile --help\n"
    "\n"
    "Files written in DIR: PCEDOOR.DAn and EXPRESS.CFn for node n, CONFER.CFG, BBS.DAT.\n"
    "Bytes the kit does not use are written as zero; --update keeps them (and every\n"
    "field not named on the command line) from the node's files already in DIR.\n"
    "A value the door cannot use is refused; a text longer than its field is cut,\n"
    "with a warning.\n"
    "\n"
    "write options (default in brackets):\n";
// Starts with a newline to leave a blank line after the option list that main prints just before
// it.
const char kUsageTail[] =
    "\nshow prints one 'field: value' line per field the kit uses, under the name of\n"
    "each file there is, and names the files that are missing.\n";

// Because it is noreturn, Number can go on to use its value without an else branch, and main can
// end on a Fail call.
[[noreturn]] void Fail(const std::string& message) {
  tools::ToolFail("boardfile", message);
}

// Base 0 lets the text choose its base: "10" is 10, "0x10" is 16 and "010" is 8. strtol sets errno
// on overflow but does not reset it on success, so it is cleared first. Text left over, as in
// "12x", leaves *end at 'x' and is refused; an empty text needs its own test because *end is
// already 0 there.
long Number(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || errno) Fail(option + " wants a number, not '" + text + "'");
  return v;
}

// Spells ESC as \e, the same form the colour options of write accept, so a shown colour can be
// typed back. It also keeps a stored sequence from recolouring the terminal that show prints to.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\x1b')
      out += "\\e";
    else
      out += c;
  }
  return out;
}

// Option parsing and the writing itself both report trouble by throwing BoardError, so one catch
// turns either into this tool's own failure message.
int Write(const std::vector<std::string>& args) {
  if (args.empty()) Fail("write wants a directory");
  tools::BoardSettings s;
  s.dir = args[0];
  std::vector<std::string> warnings;
  try {
    // TakeBoardOption gets i by reference and moves it onto the option's value. With "DIR --node 3
    // --update" it is called at 1, leaves i at 2, and the loop goes on at 3.
    for (size_t i = 1; i < args.size(); ++i)
      if (!tools::TakeBoardOption(args, i, s))
        Fail("unknown option " + args[i] + " (see boardfile --help)");
    tools::WriteBoardFiles(s, warnings);
  } catch (const tools::BoardError& e) {
    Fail(e.what());
  }
  // A warning goes to stderr and leaves the exit code at 0. A run that throws ends in the catch
  // above and prints none of its warnings.
  for (const std::string& w : warnings) std::fprintf(stderr, "boardfile: warning: %s\n", w.c_str());
  return 0;
}

void Line(const char* field, const std::string& value) {
  std::printf("%s: %s\n", field, value.c_str());
}

// p must point to at least kPceDoorSize bytes, since the field descriptors read at fixed places
// from it. Show checks the length before calling.
void ShowDropFile(const uint8_t* p) {
  using namespace pcedoor;
  Line("caller name", CallerName.Get(p).Str());
  Line("caller location", CallerLocation.Get(p).Str());
  Line("phone number", PhoneNumber.Get(p).Str());
  Line("last call time", LastCallTime.Get(p).Str());
  Line("last call date", LastCallDate.Get(p).Str());
  Line("first call date", FirstCallDate.Get(p).Str());
  Line("birth date", BirthDate.Get(p).Str());
  Line("messages posted", std::to_string(MessagesPosted.Get(p)));
  Line("messages received", std::to_string(MessagesReceived.Get(p)));
  Line("security level", std::to_string(SecurityLevel.Get(p)));
  Line("last conference", std::to_string(LastConference.Get(p)));
  Line("number of calls", std::to_string(NumberOfCalls.Get(p)));
  Line("uploads", std::to_string(Uploads.Get(p)));
  Line("downloads", std::to_string(Downloads.Get(p)));
  Line("ratio", std::to_string(Ratio.Get(p)));
  Line("ratio type", std::to_string(RatioType.Get(p)));
  Line("screen length", std::to_string(ScreenLength.Get(p)));
  Line("computer type", std::to_string(ComputerType.Get(p)));
  Line("time per day", std::to_string(TimePerDay.Get(p)));
  Line("download bytes per day", std::to_string(DownloadBytesPerDay.Get(p)));
  Line("bytes uploaded", std::to_string(BytesUploaded.Get(p)));
  Line("bytes downloaded", std::to_string(BytesDownloaded.Get(p)));
  Line("kill user", KillUser.Get(p) ? "on" : "off");
  Line("vip", Vip.Get(p) ? "on" : "off");
  Line("sysop comment", SysopComment.Get(p).Str());
  Line("top upload cps", std::to_string(TopUploadCps.Get(p)));
  Line("top download cps", std::to_string(TopDownloadCps.Get(p)));
  Line("chat requested", ChatRequested.Get(p) ? "on" : "off");
  Line("com port", std::to_string(ComPortNumber.Get(p)));
  Line("connection speed", std::to_string(ConnectionSpeed.Get(p)));
  Line("locked speed", std::to_string(LockedSpeed.Get(p)));
  Line("current conference", std::to_string(CurrentConference.Get(p)));
  Line("node number", std::to_string(NodeNumber.Get(p)));
  Line("minutes left", std::to_string(MinutesLeftField.Get(p)));
  Line("ansi", AnsiCaller.Get(p) ? "on" : "off");
  Line("local", LocalUse.Get(p) ? "on" : "off");
  // Only kFossilPortType is labelled fossil. The stored number is printed too, so other values can
  // still be told apart: 0 shows as "0 (uart)".
  uint8_t type = PortType.Get(p);
  Line("port type", std::to_string(type) + (type == kFossilPortType ? " (fossil)" : " (uart)"));
}

// Needs kBoardConfigSize bytes at p, which Show has checked. The colour fields go through
// Printable because they hold escape sequences.
void ShowBoardConfig(const uint8_t* p) {
  using namespace express_cfg;
  Line("board name", BoardName.Get(p).Str());
  Line("sysop name", SysopName.Get(p).Str());
  Line("board location", BoardLocation.Get(p).Str());
  Line("display directory", DisplayDirectory.Get(p).Str());
  Line("colour slot 1", Printable(ColourSlot1.Get(p)));
  Line("colour slot 2", Printable(ColourSlot2.Get(p)));
  Line("colour slot 3", Printable(ColourSlot3.Get(p)));
  Line("colour slot 4", Printable(ColourSlot4.Get(p)));
  Line("sysop chat colour", Printable(SysopChatColour.Get(p)));
  Line("caller chat colour", Printable(CallerChatColour.Get(p)));
  Line("port irq", std::to_string(PortIrq.Get(p)));
  // The highest address that write accepts, 65535, prints as 0xFFFF: six characters and the
  // closing zero. Hex is also a form that --base reads back.
  char base[8];
  std::snprintf(base, sizeof base, "0x%X", unsigned(PortBaseAddress.Get(p)));
  Line("port base address", base);
  // The list ends at the first empty name, so names in later slots are not shown. The number
  // printed is the index that --computer-type takes.
  for (size_t k = 0; k < kComputerTypeCount; ++k) {
    Text name = ComputerTypeName(k).Get(p);
    if (name.empty()) break;
    Line(("computer type " + std::to_string(k)).c_str(), name.Str());
  }
}

// Tries the four files one after the other through the read helper below. A file that is absent or
// too short does not stop the run; it only fails when none could be shown.
int Show(const std::vector<std::string>& args) {
  if (args.empty()) Fail("show wants a directory");
  std::string dir = args[0];
  int node = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    // The length test guards args[i + 1]. The extra ++i then steps over the value so that it is
    // not taken for an option.
    if ((args[i] == "-n" || args[i] == "--node") && i + 1 < args.size()) {
      node = int(Number(args[i], args[i + 1]));
      ++i;
    } else
      Fail("unknown option " + args[i] + " for show");
  }
  // Each file that is there is shown; each that is not (a node's drop file
  // before its first call) or is too short is named.
  std::vector<std::string> missing;
  bool shown = false;
  // One buffer serves all four files. Each read refills it, so a pointer into it holds only until
  // the next read call.
  std::vector<uint8_t> bytes;
  // Returns true only when bytes holds at least size bytes, so the caller may then read fields at
  // fixed offsets. The text in what is added to the message for an absent file.
  auto read = [&](const std::string& path, size_t size, const char* what) {
    std::string error;
    if (!tools::ReadWhole(path, bytes, &error)) {
      // Missing is told; there but no file to read (a FIFO, a device) is refused.
      std::error_code ec;
      // symlink_status does not follow a link, so a link whose target is gone counts as there and
      // is refused with the read error instead of being listed as missing.
      if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) Fail(error);
      missing.push_back(path + " is missing" + what);
      return false;
    }
    // Only a short file is turned down. A longer one is shown, and the bytes past its record are
    // ignored.
    if (bytes.size() < size) {
      missing.push_back(path + " is shorter than its record (" + std::to_string(bytes.size()) +
                        " of " + std::to_string(size) + " bytes)");
      return false;
    }
    // The heading waits until both checks have passed, so no heading stands without fields under
    // it.
    std::printf("[%s]\n", path.c_str());
    shown = true;
    return true;
  };
  std::string n = std::to_string(node);
  if (read(BoardFilePath(dir, "PCEDOOR.DA" + n), kPceDoorSize,
           " (the board writes it for each call)"))
    ShowDropFile(bytes.data());
  if (read(BoardFilePath(dir, "EXPRESS.CF" + n), kBoardConfigSize, ""))
    ShowBoardConfig(bytes.data());
  // The size is 0 because the number of records varies. The loop goes on only while a whole record
  // fits, so a file of two and a half records lists two conferences and an empty one lists none.
  if (read(BoardFilePath(dir, "CONFER.CFG"), 0, "")) {
    // Conference n is record n - 1.
    for (size_t at = 0, c = 1; at + kConferenceRecSize <= bytes.size();
         at += kConferenceRecSize, ++c) {
      const uint8_t* r = bytes.data() + at;
      std::printf("conference %zu: %s, %s, %s\n", c,
                  confer_cfg::ConferenceName.Get(r).Str().c_str(),
                  confer_cfg::ConferenceDirectory.Get(r).Str().c_str(),
                  confer_cfg::HasMessageBase.Get(r) ? "message base" : "no message base");
    }
  }
  if (read(BoardFilePath(dir, "BBS.DAT"), kBbsDatSize, "")) {
    Line("total calls", std::to_string(bbs_dat::TotalCalls.Get(bytes.data())));
    Line("calls today", std::to_string(bbs_dat::CallsToday.Get(bytes.data())));
  }
  // With nothing shown the run counts as a failure, and the messages collected in missing are not
  // printed.
  if (!shown) Fail("cannot read any board file of node " + n + " in " + dir);
  for (const std::string& m : missing) std::printf("%s\n", m.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    // Calling the tool without arguments is a usage error: the text goes to stderr and the exit
    // code is 2. Help that was asked for goes to stdout with 0.
    FILE* to = args.empty() ? stderr : stdout;
    std::fputs(kUsageHead, to);
    std::fputs(tools::kBoardOptionsHelp, to);
    std::fputs(kUsageTail, to);
    return args.empty() ? 2 : 0;
  }
  // The command is copied out before the erase shifts the list, after which args[0] is the
  // directory for both Write and Show.
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "write") return Write(args);
  if (command == "show") return Show(args);
  Fail("unknown command " + command + " (see boardfile --help)");
}
