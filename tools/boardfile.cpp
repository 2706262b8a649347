// boardfile: writes a node's board files (the caller's drop file, the node's
// board configuration, the conference file and the call counters) into a
// board directory from readable settings, and shows an existing drop file.
// It lays the files out with the kit's own field descriptors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/board_files.h"

namespace {

using namespace kit;

const char kUsage[] =
    "usage: boardfile write DIR [options]   write a node's board files into DIR\n"
    "       boardfile show DIR [-n N]       print the drop file (and the other files) of node N\n"
    "       boardfile --help\n"
    "\n"
    "Files written in DIR: PCEDOOR.DAn and EXPRESS.CFn for node n, CONFER.CFG, BBS.DAT.\n"
    "Bytes the kit does not use are written as zero; --update keeps them (and every\n"
    "field not named on the command line) from the files already in DIR.\n"
    "\n"
    "write options (default in brackets):\n"
    "  -n, --node N            node number, selects the file names [0]\n"
    "  --update                start from the files already in DIR\n"
    "  --no-drop-file          do not write PCEDOOR.DAn\n"
    "  --no-board-config       do not write EXPRESS.CFn\n"
    " caller (drop file):\n"
    "  --name TEXT             caller's name [Test Caller]\n"
    "  --city TEXT             caller's location [Springfield]\n"
    "  --phone TEXT            phone number [555-0100]\n"
    "  --last-time TEXT        time of the last call [12:00]\n"
    "  --last-date TEXT        date of the last call [01-01-96]\n"
    "  --first-date TEXT       date of the first call [01-01-95]\n"
    "  --birth-date TEXT       birth date [01-01-70]\n"
    "  --comment TEXT          sysop's comment on the caller []\n"
    "  --minutes N             minutes left for this call [60]\n"
    "  --time-per-day N        minutes allowed per day [90]\n"
    "  --ansi on|off           the caller uses ANSI [on]\n"
    "  --local | --remote      sysop at the keyboard, or a caller on the port [remote]\n"
    "  --com N                 COM port number 1..8 [1]\n"
    "  --port-type uart|fossil|N  3 (fossil) has a FOSSIL driver serve the port [uart = 0]\n"
    "  --baud N                connection speed [38400]\n"
    "  --locked N              locked port speed [38400]\n"
    "  --security N            security level [10]\n"
    "  --calls N               caller's number of calls [1]\n"
    "  --conference N          current conference number [0]\n"
    "  --last-conference N     last conference joined [0]\n"
    "  --drop-node N           node number stored in the drop file [the node]\n"
    "  --posted N, --received N   messages posted and received [0]\n"
    "  --uploads N, --downloads N  number of uploads and downloads [0]\n"
    "  --up-bytes N, --down-bytes N  bytes uploaded and downloaded [0]\n"
    "  --ratio N, --ratio-type N  ratio and its type 0..3 [0, 0]\n"
    "  --screen-length N       lines for the More prompt [24]\n"
    "  --computer-type N       index into the computer-type names [0]\n"
    "  --kill on|off, --vip on|off, --chat on|off  the caller's marks [off]\n"
    " board (board configuration):\n"
    "  --board-name TEXT       [Test Board]\n"
    "  --sysop TEXT            sysop's name [Sysop]\n"
    "  --board-location TEXT   [Springfield]\n"
    "  --display-dir TEXT      display-file directory, ends in a backslash [DIR as C:\\...\\]\n"
    "  --colour1..--colour4 TEXT  colour slots (ANSI sequences; \\e stands for ESC)\n"
    "                          [\\e[0;37m, \\e[0;1;34m, \\e[0;1;37m, \\e[0;34m]\n"
    "  --sysop-chat TEXT, --caller-chat TEXT  chat colours [\\e[0;1;33m, \\e[0;1;36m]\n"
    "  --irq N, --base N       non-standard port line and address (0x prefix for hex) [0, 0]\n"
    "  --computer-types A,B,.. computer-type names [IBM PC,Amiga,Atari ST]\n"
    " conferences and counters:\n"
    "  --conf NAME[,DIR[,nomsg]]  one conference record, repeat in order (record 0 first);\n"
    "                          DIR ends in a backslash; nomsg clears the message-base flag\n"
    "                          [one record: Main Board, C:\\PCE\\MAIN\\]\n"
    "  --total-calls N, --calls-today N  BBS.DAT counters [1000, 10]\n"
    "\n"
    "show prints one 'field: value' line per field the kit uses.\n";

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "boardfile: %s\n", message.c_str());
  std::exit(2);
}

long Number(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || errno) Fail(option + " wants a number, not '" + text + "'");
  return v;
}

bool OnOff(const std::string& option, const std::string& text) {
  if (text == "on" || text == "1" || text == "yes") return true;
  if (text == "off" || text == "0" || text == "no") return false;
  Fail(option + " wants on or off, not '" + text + "'");
}

// "\e" in a command-line argument stands for ESC, so colour sequences can be typed.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
      out += '\x1b';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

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

std::string PathIn(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

// The image of a one-record file: the existing file's first record with
// --update, zeros otherwise.
std::vector<uint8_t> StartImage(const std::string& path, size_t size, bool update) {
  std::vector<uint8_t> image;
  if (!update || !ReadWhole(path, image)) image.clear();
  image.resize(size, 0);
  return image;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

struct Conference {
  std::string name, dir;
  bool msg_base = true;
};

struct Settings {
  std::string dir;
  int node = 0;
  bool update = false, drop_file = true, board_config = true;
  int local = -1;                             // -1 not given, 0 --remote, 1 --local
  std::map<std::string, std::string> values;  // option -> value, in the order of the tables below
  std::vector<Conference> conferences;
  bool conferences_given = false;
};

// The drop file's options: text fields and numbers.
struct DropText {
  const char* option;
  pcedoor::String field;
  const char* fallback;
};
const DropText kDropTexts[] = {
    {"--name", pcedoor::CallerName, "Test Caller"},
    {"--city", pcedoor::CallerLocation, "Springfield"},
    {"--phone", pcedoor::PhoneNumber, "555-0100"},
    {"--last-time", pcedoor::LastCallTime, "12:00"},
    {"--last-date", pcedoor::LastCallDate, "01-01-96"},
    {"--first-date", pcedoor::FirstCallDate, "01-01-95"},
    {"--birth-date", pcedoor::BirthDate, "01-01-70"},
    {"--comment", pcedoor::SysopComment, ""},
};

// A number field of any width, written through its descriptor.
struct DropNumber {
  const char* option;
  size_t offset;
  size_t bytes;
  long fallback;
};
const DropNumber kDropNumbers[] = {
    {"--minutes", pcedoor::MinutesLeftField.Offset, 2, 60},
    {"--time-per-day", pcedoor::TimePerDay.Offset, 2, 90},
    {"--com", pcedoor::ComPortNumber.Offset, 1, 1},
    {"--baud", pcedoor::ConnectionSpeed.Offset, 4, 38400},
    {"--locked", pcedoor::LockedSpeed.Offset, 4, 38400},
    {"--security", pcedoor::SecurityLevel.Offset, 2, 10},
    {"--calls", pcedoor::NumberOfCalls.Offset, 2, 1},
    {"--conference", pcedoor::CurrentConference.Offset, 1, 0},
    {"--last-conference", pcedoor::LastConference.Offset, 2, 0},
    {"--posted", pcedoor::MessagesPosted.Offset, 2, 0},
    {"--received", pcedoor::MessagesReceived.Offset, 2, 0},
    {"--uploads", pcedoor::Uploads.Offset, 2, 0},
    {"--downloads", pcedoor::Downloads.Offset, 2, 0},
    {"--up-bytes", pcedoor::BytesUploaded.Offset, 4, 0},
    {"--down-bytes", pcedoor::BytesDownloaded.Offset, 4, 0},
    {"--ratio", pcedoor::Ratio.Offset, 2, 0},
    {"--ratio-type", pcedoor::RatioType.Offset, 2, 0},
    {"--screen-length", pcedoor::ScreenLength.Offset, 2, 24},
    {"--computer-type", pcedoor::ComputerType.Offset, 2, 0},
};

struct DropFlag {
  const char* option;
  pcedoor::Flag field;
  bool fallback;
};
const DropFlag kDropFlags[] = {
    {"--ansi", pcedoor::AnsiCaller, true},
    {"--kill", pcedoor::KillUser, false},
    {"--vip", pcedoor::Vip, false},
    {"--chat", pcedoor::ChatRequested, false},
};

struct ConfigText {
  const char* option;
  express_cfg::String field;
  const char* fallback;
};
const ConfigText kConfigTexts[] = {
    {"--board-name", express_cfg::BoardName, "Test Board"},
    {"--sysop", express_cfg::SysopName, "Sysop"},
    {"--board-location", express_cfg::BoardLocation, "Springfield"},
    {"--colour1", express_cfg::ColourSlot1, "\\e[0;37m"},
    {"--colour2", express_cfg::ColourSlot2, "\\e[0;1;34m"},
    {"--colour3", express_cfg::ColourSlot3, "\\e[0;1;37m"},
    {"--colour4", express_cfg::ColourSlot4, "\\e[0;34m"},
    {"--sysop-chat", express_cfg::SysopChatColour, "\\e[0;1;33m"},
    {"--caller-chat", express_cfg::CallerChatColour, "\\e[0;1;36m"},
};

bool Known(const std::string& option) {
  for (auto& t : kDropTexts)
    if (option == t.option) return true;
  for (auto& n : kDropNumbers)
    if (option == n.option) return true;
  for (auto& f : kDropFlags)
    if (option == f.option) return true;
  for (auto& t : kConfigTexts)
    if (option == t.option) return true;
  for (const char* o : {"--port-type", "--drop-node", "--display-dir", "--irq", "--base",
                        "--computer-types", "--total-calls", "--calls-today"})
    if (option == o) return true;
  return false;
}

// The display directory as the door would name DIR: a DOS path with a
// trailing backslash (C: is the host's root).
std::string DosPathOf(const std::string& dir) {
  char* real = realpath(dir.c_str(), nullptr);
  std::string host = real ? real : dir;
  std::free(real);
  std::string dos = "C:";
  for (char c : host) dos += c == '/' ? '\\' : c;
  if (dos.back() != '\\') dos += '\\';
  return dos;
}

void WriteDropFile(const Settings& s) {
  std::string path = PathIn(s.dir, "PCEDOOR.DA" + std::to_string(s.node));
  std::vector<uint8_t> image = StartImage(path, kPceDoorSize, s.update);
  uint8_t* p = image.data();
  auto given = [&](const char* option) { return s.values.count(option) != 0; };
  auto value = [&](const char* option) { return s.values.at(option); };
  bool fresh = !s.update;
  for (auto& t : kDropTexts)
    if (given(t.option) || fresh) t.field.Set(p, given(t.option) ? value(t.option) : t.fallback);
  for (auto& n : kDropNumbers)
    if (given(n.option) || fresh)
      board_image::WriteLe(
          p, n.offset, n.bytes,
          uint32_t(given(n.option) ? Number(n.option, value(n.option)) : n.fallback));
  for (auto& f : kDropFlags)
    if (given(f.option) || fresh)
      f.field.Set(p, given(f.option) ? OnOff(f.option, value(f.option)) : f.fallback);
  if (s.local >= 0 || fresh) pcedoor::LocalUse.Set(p, s.local == 1);
  if (given("--port-type") || fresh) {
    std::string t = given("--port-type") ? value("--port-type") : "uart";
    long type = t == "uart"     ? 0
                : t == "fossil" ? pcedoor::kFossilPortType
                                : Number("--port-type", t);
    pcedoor::PortType.Set(p, uint8_t(type));
  }
  if (given("--drop-node") || fresh)
    pcedoor::NodeNumber.Set(
        p, uint8_t(given("--drop-node") ? Number("--drop-node", value("--drop-node")) : s.node));
  WriteWhole(path, image);
}

void WriteBoardConfig(const Settings& s) {
  std::string path = PathIn(s.dir, "EXPRESS.CF" + std::to_string(s.node));
  std::vector<uint8_t> image = StartImage(path, kBoardConfigSize, s.update);
  uint8_t* p = image.data();
  auto given = [&](const char* option) { return s.values.count(option) != 0; };
  auto value = [&](const char* option) { return s.values.at(option); };
  bool fresh = !s.update;
  for (auto& t : kConfigTexts)
    if (given(t.option) || fresh)
      t.field.Set(p, Unescape(given(t.option) ? value(t.option) : t.fallback));
  if (given("--display-dir") || fresh)
    express_cfg::DisplayDirectory.Set(
        p, given("--display-dir") ? value("--display-dir") : DosPathOf(s.dir));
  if (given("--irq") || fresh)
    express_cfg::PortIrq.Set(p, uint8_t(given("--irq") ? Number("--irq", value("--irq")) : 0));
  if (given("--base") || fresh)
    express_cfg::PortBaseAddress.Set(
        p, uint16_t(given("--base") ? Number("--base", value("--base")) : 0));
  if (given("--computer-types") || fresh) {
    std::vector<std::string> names = SplitCommas(
        given("--computer-types") ? value("--computer-types") : "IBM PC,Amiga,Atari ST");
    if (names.size() > express_cfg::kComputerTypeCount) Fail("too many computer types");
    for (size_t k = 0; k < names.size(); ++k) express_cfg::ComputerTypeName(k).Set(p, names[k]);
  }
  WriteWhole(path, image);
}

void WriteConferences(const Settings& s) {
  std::string path = PathIn(s.dir, "CONFER.CFG");
  if (s.update && !s.conferences_given) return;
  std::vector<Conference> list = s.conferences;
  if (list.empty()) list.push_back({"Main Board", "C:\\PCE\\MAIN\\", true});
  std::vector<uint8_t> bytes;
  for (const Conference& c : list) {
    uint8_t record[kConferenceRecSize] = {};
    confer_cfg::ConferenceName.Set(record, c.name);
    confer_cfg::ConferenceDirectory.Set(record, c.dir);
    confer_cfg::HasMessageBase.Set(record, c.msg_base);
    bytes.insert(bytes.end(), record, record + kConferenceRecSize);
  }
  WriteWhole(path, bytes);
}

void WriteCallCounters(const Settings& s) {
  std::string path = PathIn(s.dir, "BBS.DAT");
  std::vector<uint8_t> image = StartImage(path, kBbsDatSize, s.update);
  auto given = [&](const char* option) { return s.values.count(option) != 0; };
  bool fresh = !s.update;
  if (given("--total-calls") || fresh)
    bbs_dat::TotalCalls.Set(
        image.data(),
        int32_t(given("--total-calls") ? Number("--total-calls", s.values.at("--total-calls"))
                                       : 1000));
  if (given("--calls-today") || fresh)
    bbs_dat::CallsToday.Set(
        image.data(),
        uint16_t(given("--calls-today") ? Number("--calls-today", s.values.at("--calls-today"))
                                        : 10));
  WriteWhole(path, image);
}

int Write(const std::vector<std::string>& args) {
  Settings s;
  if (args.empty()) Fail("write wants a directory");
  s.dir = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) Fail(a + " wants a value");
      return args[++i];
    };
    if (a == "-n" || a == "--node") {
      s.node = int(Number(a, next()));
      if (s.node < 0 || s.node > 255) Fail("the node is 0..255");
    } else if (a == "--update") {
      s.update = true;
    } else if (a == "--no-drop-file") {
      s.drop_file = false;
    } else if (a == "--no-board-config") {
      s.board_config = false;
    } else if (a == "--local" || a == "--remote") {
      s.local = a == "--local";
    } else if (a == "--conf") {
      std::vector<std::string> parts = SplitCommas(next());
      Conference c;
      c.name = parts.empty() ? "" : parts[0];
      if (parts.size() > 1) c.dir = parts[1];
      if (parts.size() > 2) c.msg_base = parts[2] != "nomsg";
      s.conferences.push_back(c);
      s.conferences_given = true;
    } else if (Known(a)) {
      s.values[a] = next();
    } else {
      Fail("unknown option " + a + " (see boardfile --help)");
    }
  }
  std::error_code made;
  std::filesystem::create_directories(s.dir, made);
  if (made) Fail("cannot make the directory " + s.dir + ": " + made.message());
  if (s.drop_file) WriteDropFile(s);
  if (s.board_config) WriteBoardConfig(s);
  WriteConferences(s);
  WriteCallCounters(s);
  return 0;
}

void Line(const char* field, const std::string& value) {
  std::printf("%s: %s\n", field, value.c_str());
}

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
  uint8_t type = PortType.Get(p);
  Line("port type", std::to_string(type) + (type == kFossilPortType ? " (fossil)" : " (uart)"));
}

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
  char base[8];
  std::snprintf(base, sizeof base, "0x%X", unsigned(PortBaseAddress.Get(p)));
  Line("port base address", base);
  for (size_t k = 0; k < kComputerTypeCount; ++k) {
    Text name = ComputerTypeName(k).Get(p);
    if (name.empty()) break;
    Line(("computer type " + std::to_string(k)).c_str(), name.Str());
  }
}

int Show(const std::vector<std::string>& args) {
  if (args.empty()) Fail("show wants a directory");
  std::string dir = args[0];
  int node = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "-n" || args[i] == "--node") && i + 1 < args.size()) {
      node = int(Number(args[i], args[i + 1]));
      ++i;
    } else
      Fail("unknown option " + args[i] + " for show");
  }
  std::vector<uint8_t> bytes;
  std::string drop = PathIn(dir, "PCEDOOR.DA" + std::to_string(node));
  if (!ReadWhole(drop, bytes)) Fail("cannot read " + drop);
  if (bytes.size() < kPceDoorSize) Fail(drop + " is shorter than a drop file record");
  std::printf("[%s]\n", drop.c_str());
  ShowDropFile(bytes.data());

  std::string config = PathIn(dir, "EXPRESS.CF" + std::to_string(node));
  if (ReadWhole(config, bytes) && bytes.size() >= kBoardConfigSize) {
    std::printf("[%s]\n", config.c_str());
    ShowBoardConfig(bytes.data());
  }
  std::string confer = PathIn(dir, "CONFER.CFG");
  if (ReadWhole(confer, bytes)) {
    std::printf("[%s]\n", confer.c_str());
    // Conference n is record n - 1.
    for (size_t at = 0, n = 1; at + kConferenceRecSize <= bytes.size();
         at += kConferenceRecSize, ++n) {
      const uint8_t* r = bytes.data() + at;
      std::printf("conference %zu: %s, %s, %s\n", n,
                  confer_cfg::ConferenceName.Get(r).Str().c_str(),
                  confer_cfg::ConferenceDirectory.Get(r).Str().c_str(),
                  confer_cfg::HasMessageBase.Get(r) ? "message base" : "no message base");
    }
  }
  std::string counters = PathIn(dir, "BBS.DAT");
  if (ReadWhole(counters, bytes) && bytes.size() >= kBbsDatSize) {
    std::printf("[%s]\n", counters.c_str());
    Line("total calls", std::to_string(bbs_dat::TotalCalls.Get(bytes.data())));
    Line("calls today", std::to_string(bbs_dat::CallsToday.Get(bytes.data())));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "write") return Write(args);
  if (command == "show") return Show(args);
  Fail("unknown command " + command + " (see boardfile --help)");
}
