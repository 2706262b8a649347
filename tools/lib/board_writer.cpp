/*
 * Builds a node's board files as byte images in memory from a BoardSettings and then puts them in
 * the board directory. TakeBoardOption mostly stores an option's text under its name in s.values;
 * the text is checked later, when Writer turns it into a field. Tables tie options to field
 * descriptors and defaults, and serve both parsing and writing. WriteBoardFiles makes all wanted
 * images before it touches the directory, and PrepareNode calls it once or twice to renew the drop
 * file while keeping what the board already has. Bad values throw BoardError, while texts that are
 * too long are cut and add a warning.
 */
#include "tools/lib/board_writer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/core/board_files.h"
#include "tools/lib/board_file_read.h"

namespace tools {

using namespace kit;

// The defaults in brackets repeat the fallbacks held in the tables and in Writer below. Nothing
// ties the two together, so a changed default has to be changed here as well.
const char kBoardOptionsHelp[] =
    "  -n, --node N            node number 0..9, selects the file names [0]\n"
    "  --update                start from the node's files already in DIR\n"
    "  --no-drop-file          do not write PCEDOOR.DAn\n"
    "  --no-board-config       do not write EXPRESS.CFn\n"
    " caller (drop file):\n"
    "  --name TEXT             caller's name, 30 characters [Test Caller]\n"
    "  --city TEXT             caller's location, 30 characters [Springfield]\n"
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
    "  --board-name TEXT       30 characters [Test Board]\n"
    "  --sysop TEXT            sysop's name [Sysop]\n"
    "  --board-location TEXT   [Springfield]\n"
    "  --display-dir TEXT      display-file directory, ends in a backslash\n"
    "                          [DIR as a DOS name: C: is DOORPC_DRIVE_C, else /]\n"
    "  --colour1..--colour4 TEXT  colour slots (ANSI sequences; \\e stands for ESC)\n"
    "                          [\\e[0;37m, \\e[0;1;34m, \\e[0;1;37m, \\e[0;34m]\n"
    "  --sysop-chat TEXT, --caller-chat TEXT  chat colours [\\e[0;1;33m, \\e[0;1;36m]\n"
    "  --irq N, --base N       non-standard port line 0..15 and address (0x prefix for hex) [0, "
    "0]\n"
    "  --computer-types A,B,.. computer-type names [IBM PC,Amiga,Atari ST]\n"
    " conferences and counters:\n"
    "  --conf NAME[,DIR[,nomsg]]  one conference record, repeat in order (record 0 first);\n"
    "                          DIR ends in a backslash; nomsg clears the message-base flag\n"
    "                          [one record: Main Board, C:\\PCE\\MAIN\\]\n"
    "  --total-calls N, --calls-today N  BBS.DAT counters [1000, 10]\n";

namespace {

constexpr long kByte = 255, kWord = 65535;

// Both ends are allowed values.
struct Range {
  long min, max;
};
// The ranges follow the width and sign of the stored fields: one unsigned byte, an unsigned and a
// signed 16-bit number, and a signed 32-bit number. A value that passes its range fits its field
// without losing bits.
constexpr Range kByteRange{0, kByte}, kWordRange{0, kWord}, kIntegerRange{-32768, 32767},
    kLongintRange{INT32_MIN, INT32_MAX};

// Base 0 accepts decimal, hex with 0x and octal with a leading 0, so "0x3F8" gives 1016. errno is
// cleared first because strtol sets it on overflow but leaves it alone on success.
long Number(const std::string& option, const std::string& text, Range range) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || errno)
    throw BoardError(option + " wants a number, not '" + text + "'");
  // The range is tested only after the text is known to be a number, so "--irq 16" is told the
  // limits 0..15 and "--irq x" is told that a number is wanted.
  if (v < range.min || v > range.max)
    throw BoardError(option + " is " + std::to_string(range.min) + ".." +
                     std::to_string(range.max) + ", not " + text);
  return v;
}

// Only these exact lower-case words count. Anything else throws, so a mistyped value does not pass
// for off.
bool OnOff(const std::string& option, const std::string& text) {
  if (text == "on" || text == "1" || text == "yes") return true;
  if (text == "off" || text == "0" || text == "no") return false;
  throw BoardError(option + " wants on or off, not '" + text + "'");
}

// "\e" in a command-line argument stands for ESC, so colour sequences can be typed.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash directly followed by 'e' is replaced, and the extra ++i drops the 'e'. Any
    // other backslash, one at the very end included, is copied as it stands.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
      out += '\x1b';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whole or not at all: a reader never meets a half-written file.
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file lies beside its target, so the rename stays within one directory and
  // replaces an existing file in one step.
  std::string temp = path + ".new";
  {
    // The inner block closes the stream, and so flushes its buffer, before the rename below moves
    // the file into place.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw BoardError("cannot write " + temp);
  }
  // The error_code form keeps rename from throwing a filesystem_error; the failure leaves as a
  // BoardError, the type the tools catch.
  std::error_code failed;
  std::filesystem::rename(temp, path, failed);
  if (failed) throw BoardError("cannot write " + path + ": " + failed.message());
}

// Gives the bytes that the fields are then set in: the file's present content for an update,
// otherwise all zeros. Bytes that no field covers therefore survive an update and are zero in a
// new file.
std::vector<uint8_t> StartImage(const std::string& path, size_t size, bool update) {
  std::vector<uint8_t> image;
  std::string error;
  std::error_code ignored;
  if (update && !ReadWhole(path, image, &error)) {
    // A file that is there but cannot be had is not started afresh over.
    if (std::filesystem::exists(path, ignored)) throw BoardError(error);
    image.clear();
  }
  // Brings the image to exactly size bytes, so setting fields stays inside it. A shorter file is
  // filled up with zeros and a longer one is cut.
  image.resize(size, 0);
  return image;
}

// An empty text gives no parts at all, so callers must not take parts[0] for granted. "A,,B" gives
// an empty middle part, while the comma at the end of "A," adds nothing.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

// Ties an option to a text field and to the default used when a new file is made without that
// option.
struct DropText {
  const char* option;
  pcedoor::String field;
  const char* fallback;
};
// One row is enough for an option to be accepted by Known and written by DropFile.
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
  // Offset and width are held as plain numbers because the descriptors differ in type by field
  // width and could not share one table otherwise.
  size_t offset;
  // Must equal the field's width in the file, as it tells WriteLe how many bytes to write. Too
  // large a number would spill into the next field.
  size_t bytes;
  // Used as it stands, without a range check, so it has to lie within range.
  long fallback;
  Range range;
};
// Minutes left is the one two-byte field here with a signed range, so "--minutes -5" is accepted
// while "--time-per-day -5" is refused.
const DropNumber kDropNumbers[] = {
    {"--minutes", pcedoor::MinutesLeftField.Offset, 2, 60, kIntegerRange},
    {"--time-per-day", pcedoor::TimePerDay.Offset, 2, 90, kWordRange},
    {"--com", pcedoor::ComPortNumber.Offset, 1, 1, {1, 8}},
    {"--baud", pcedoor::ConnectionSpeed.Offset, 4, 38400, kLongintRange},
    {"--locked", pcedoor::LockedSpeed.Offset, 4, 38400, kLongintRange},
    {"--security", pcedoor::SecurityLevel.Offset, 2, 10, kWordRange},
    {"--calls", pcedoor::NumberOfCalls.Offset, 2, 1, kWordRange},
    {"--conference", pcedoor::CurrentConference.Offset, 1, 0, kByteRange},
    {"--last-conference", pcedoor::LastConference.Offset, 2, 0, kWordRange},
    {"--posted", pcedoor::MessagesPosted.Offset, 2, 0, kWordRange},
    {"--received", pcedoor::MessagesReceived.Offset, 2, 0, kWordRange},
    {"--uploads", pcedoor::Uploads.Offset, 2, 0, kWordRange},
    {"--downloads", pcedoor::Downloads.Offset, 2, 0, kWordRange},
    {"--up-bytes", pcedoor::BytesUploaded.Offset, 4, 0, kLongintRange},
    {"--down-bytes", pcedoor::BytesDownloaded.Offset, 4, 0, kLongintRange},
    {"--ratio", pcedoor::Ratio.Offset, 2, 0, kWordRange},
    {"--ratio-type", pcedoor::RatioType.Offset, 2, 0, {0, 3}},
    {"--screen-length", pcedoor::ScreenLength.Offset, 2, 24, kWordRange},
    {"--computer-type", pcedoor::ComputerType.Offset, 2, 0, kWordRange},
};

// A given value is read by OnOff; the fallback is already a bool.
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

// The fallback is written the way a user would type it, with \e for ESC, because BoardConfig sends
// both through Unescape.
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

// Numbers that have no table row of their own to be written from. Writer sets each by name in
// DropFile, BoardConfig or CallCounters, and being listed here is what makes Known accept the
// option.
struct OtherNumber {
  const char* option;
  Range range;
};
const OtherNumber kOtherNumbers[] = {
    {"--drop-node", kByteRange},   {"--irq", {0, 15}},
    {"--base", kWordRange},        {"--total-calls", kLongintRange},
    {"--calls-today", kWordRange},
};

// Decides which options TakeBoardOption stores in s.values together with one value. An option that
// Writer asks for through Given has to be found here, or the command line refuses it as unknown.
// Options such as --node, --update and --conf are handled before this test and are not listed.
bool Known(const std::string& option) {
  for (auto& t : kDropTexts)
    if (option == t.option) return true;
  for (auto& n : kDropNumbers)
    if (option == n.option) return true;
  for (auto& f : kDropFlags)
    if (option == f.option) return true;
  for (auto& t : kConfigTexts)
    if (option == t.option) return true;
  for (auto& n : kOtherNumbers)
    if (option == n.option) return true;
  // These three take a value but need handling of their own in Writer, so no table holds them.
  for (const char* o : {"--port-type", "--display-dir", "--computer-types"})
    if (option == o) return true;
  return false;
}

// The display directory as the door names DIR: a DOS path with a trailing
// backslash, C: being DOORPC_DRIVE_C (the host's root when that is not set).
std::string DosPathOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // weakly_canonical accepts a path whose last parts do not exist. That matters because the images
  // are made before WriteBoardFiles creates the directory.
  fs::path host = fs::weakly_canonical(dir, ignored);
  const char* drive_c = std::getenv("DOORPC_DRIVE_C");
  // A variable that is set but empty counts as not set.
  fs::path root = fs::weakly_canonical(drive_c && *drive_c ? drive_c : "/", ignored);
  // With DOORPC_DRIVE_C at /srv/c, the directory /srv/c/pce/node1 leaves pce/node1 and becomes
  // C:\pce\node1\.
  fs::path below = host.lexically_relative(root);
  std::string dos = "C:\\";
  // A directory outside the drive keeps its whole host path below C:. With the drive at /srv/c,
  // /data/bbs is first ../../data/bbs, which starts with "..", and so ends up as C:\data\bbs\.
  if (below.empty() || *below.begin() == "..") below = host.relative_path();  // outside C:
  for (const fs::path& part : below) {
    // When the directory is the drive's root itself, the relative path is a single ".". Skipping
    // it leaves plain C:\.
    if (part == ".") continue;
    dos += part.string() + "\\";
  }
  return dos;
}

// The text cut to its field's room, with a warning when it did not fit.
std::string Fit(const std::string& option, const std::string& text, size_t room,
                std::vector<std::string>& warnings) {
  // A text of exactly room characters still fits. With room for 30, a name of 31 loses its last
  // character and the warning shows both forms.
  if (text.size() <= room) return text;
  std::string cut = text.substr(0, room);
  warnings.push_back(option + " has room for " + std::to_string(room) + " characters: '" + text +
                     "' is cut to '" + cut + "'");
  return cut;
}

// Makes one image per method and writes no file itself. A field is set when its option was given
// or the file is new; in an update the remaining fields keep their bytes. It only refers to the
// settings and the warnings, so both must outlive it.
struct Writer {
  const BoardSettings& s;
  std::vector<std::string>& warnings;
  // Read from s, so it has to stay declared after s: members are initialised in the order of their
  // declaration.
  bool fresh = !s.update;

  bool Given(const char* option) const { return s.values.count(option) != 0; }
  // Call it only after Given has said yes. For an absent option, at throws std::out_of_range,
  // which is not a BoardError.
  const std::string& Value(const char* option) const { return s.values.at(option); }
  // Only a given text is parsed and range-checked; the fallback is returned as it is.
  long NumberOf(const char* option, long fallback, Range range) const {
    return Given(option) ? Number(option, Value(option), range) : fallback;
  }

  std::vector<uint8_t> DropFile() {
    std::string path = BoardFilePath(s.dir, "PCEDOOR.DA" + std::to_string(s.node));
    std::vector<uint8_t> image = StartImage(path, kPceDoorSize, s.update);
    uint8_t* p = image.data();
    for (auto& t : kDropTexts)
      if (Given(t.option) || fresh)
        t.field.Set(p, Fit(t.option, Given(t.option) ? Value(t.option) : t.fallback, t.field.Max,
                           warnings));
    // The cast to uint32_t keeps the two's complement bits of a negative number: -1 becomes
    // 0xFFFFFFFF, and its low two bytes are the 16-bit form of -1.
    for (auto& n : kDropNumbers)
      if (Given(n.option) || fresh)
        board_image::WriteLe(p, n.offset, n.bytes,
                             uint32_t(NumberOf(n.option, n.fallback, n.range)));
    for (auto& f : kDropFlags)
      if (Given(f.option) || fresh)
        f.field.Set(p, Given(f.option) ? OnOff(f.option, Value(f.option)) : f.fallback);
    // A negative s.local means that neither --local nor --remote was given. An update then leaves
    // the flag alone, while a new file gets remote.
    if (s.local >= 0 || fresh) pcedoor::LocalUse.Set(p, s.local == 1);
    if (Given("--port-type") || fresh) {
      std::string t = Given("--port-type") ? Value("--port-type") : "uart";
      // The two names are tried first; any other text must be a number from 0 to 255. A mistyped
      // name therefore ends as "wants a number".
      long type = t == "uart"     ? 0
                  : t == "fossil" ? pcedoor::kFossilPortType
                                  : Number("--port-type", t, kByteRange);
      pcedoor::PortType.Set(p, uint8_t(type));
    }
    // The default is the node that names the file, so node 3 stores 3 in PCEDOOR.DA3. The option
    // lets the stored number differ from the name.
    if (Given("--drop-node") || fresh)
      pcedoor::NodeNumber.Set(p, uint8_t(NumberOf("--drop-node", s.node, kByteRange)));
    return image;
  }

  std::vector<uint8_t> BoardConfig() {
    std::string path = BoardFilePath(s.dir, "EXPRESS.CF" + std::to_string(s.node));
    std::vector<uint8_t> image = StartImage(path, kBoardConfigSize, s.update);
    uint8_t* p = image.data();
    // Unescape runs before Fit so that the room is counted in stored bytes: "\e[0;37m" is 8
    // characters as typed but takes 7 in the field.
    for (auto& t : kConfigTexts)
      if (Given(t.option) || fresh)
        t.field.Set(p, Fit(t.option, Unescape(Given(t.option) ? Value(t.option) : t.fallback),
                           t.field.Max, warnings));
    if (Given("--display-dir") || fresh)
      express_cfg::DisplayDirectory.Set(
          p,
          Fit("--display-dir", Given("--display-dir") ? Value("--display-dir") : DosPathOf(s.dir),
              express_cfg::DisplayDirectory.Max, warnings));
    if (Given("--irq") || fresh)
      express_cfg::PortIrq.Set(p, uint8_t(NumberOf("--irq", 0, {0, 15})));
    if (Given("--base") || fresh)
      express_cfg::PortBaseAddress.Set(p, uint16_t(NumberOf("--base", 0, kWordRange)));
    // Only the slots of the listed names are set. Slots after them keep what the image held: zeros
    // in a new file, the earlier names in an update.
    if (Given("--computer-types") || fresh) {
      std::vector<std::string> names = SplitCommas(
          Given("--computer-types") ? Value("--computer-types") : "IBM PC,Amiga,Atari ST");
      // Too many names are refused instead of cut, and before the loop, so ComputerTypeName is not
      // asked for a slot past the last one.
      if (names.size() > express_cfg::kComputerTypeCount)
        throw BoardError("--computer-types has room for " +
                         std::to_string(express_cfg::kComputerTypeCount) + " names");
      for (size_t k = 0; k < names.size(); ++k) {
        express_cfg::String field = express_cfg::ComputerTypeName(k);
        field.Set(p, Fit("--computer-types", names[k], field.Max, warnings));
      }
    }
    return image;
  }

  // Makes the file from the settings alone and does not start from one on disk, so the given list
  // replaces all earlier records.
  std::vector<uint8_t> Conferences() {
    std::vector<Conference> list = s.conferences;
    if (list.empty()) list.push_back({"Main Board", "C:\\PCE\\MAIN\\", true});
    std::vector<uint8_t> bytes;
    for (const Conference& c : list) {
      // Each record starts as zeros, so bytes without a field stay zero, and each adds exactly
      // kConferenceRecSize bytes. Readers depend on that to find a record by its position.
      uint8_t record[kConferenceRecSize] = {};
      confer_cfg::ConferenceName.Set(
          record, Fit("--conf", c.name, confer_cfg::ConferenceName.Max, warnings));
      confer_cfg::ConferenceDirectory.Set(
          record, Fit("--conf", c.dir, confer_cfg::ConferenceDirectory.Max, warnings));
      confer_cfg::HasMessageBase.Set(record, c.msg_base);
      bytes.insert(bytes.end(), record, record + kConferenceRecSize);
    }
    return bytes;
  }

  // Sets two counters independently: in an update, giving only --calls-today leaves the stored
  // total as it was.
  std::vector<uint8_t> CallCounters() {
    std::string path = BoardFilePath(s.dir, "BBS.DAT");
    std::vector<uint8_t> image = StartImage(path, kBbsDatSize, s.update);
    if (Given("--total-calls") || fresh)
      bbs_dat::TotalCalls.Set(image.data(),
                              int32_t(NumberOf("--total-calls", 1000, kLongintRange)));
    if (Given("--calls-today") || fresh)
      bbs_dat::CallsToday.Set(image.data(), uint16_t(NumberOf("--calls-today", 10, kWordRange)));
    return image;
  }
};

}  // namespace

// Applies the common size limit and makes the error text optional. After a failure bytes is empty,
// because ReadBoardFile clears it on each failing path.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  std::string why;
  bool read = ReadBoardFile(path, kBoardFileLimit, bytes, why);
  if (!read && error) *error = why;
  return read;
}

// Adds a slash only where one is needed: "/bbs" and "/bbs/" both give /bbs/BBS.DAT. An empty
// directory gives the bare name, which means the current directory.
std::string BoardFilePath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Takes the option at args[i] and leaves i on the last argument it used, so the caller's own ++i
// reaches the next option. An unknown option returns false with i unmoved, which lets the caller
// word its own error.
bool TakeBoardOption(const std::vector<std::string>& args, size_t& i, BoardSettings& s) {
  const std::string& a = args[i];
  // Takes whatever follows, even when it starts with a dash; this is how "--minutes -5" gets its
  // negative value.
  auto next = [&]() -> std::string {
    if (i + 1 >= args.size()) throw BoardError(a + " wants a value");
    return args[++i];
  };
  if (a == "-n" || a == "--node") {
    std::string v = next();
    // Checked at once, unlike the values stored below, because the number becomes the single last
    // digit of the file names.
    s.node = int(Number(a, v, {0, 9}));
  } else if (a == "--update") {
    s.update = true;
  } else if (a == "--no-drop-file") {
    s.drop_file = false;
  } else if (a == "--no-board-config") {
    s.board_config = false;
  } else if (a == "--local" || a == "--remote") {
    s.local = a == "--local";
  } else if (a == "--conf") {
    // "Games,C:\G\,nomsg" gives the name, the directory and a cleared message-base flag. A third
    // part other than nomsg sets the flag, and parts that are left out keep the defaults of
    // Conference.
    std::vector<std::string> parts = SplitCommas(next());
    Conference c;
    c.name = parts.empty() ? "" : parts[0];
    if (parts.size() > 1) c.dir = parts[1];
    if (parts.size() > 2) c.msg_base = parts[2] != "nomsg";
    s.conferences.push_back(c);
    // Lets an update tell that conferences were named, since CONFER.CFG is otherwise left alone
    // then.
    s.conferences_given = true;
  } else if (Known(a)) {
    std::string v = next();
    // An option given twice keeps its last value. The text is stored unchecked; Writer parses it
    // when the images are made.
    s.values[a] = v;
  } else {
    return false;
  }
  return true;
}

// Runs in three stages: check that an update has files to start from, make the images, then write.
// A refused value thus leaves the directory untouched.
void WriteBoardFiles(const BoardSettings& s, std::vector<std::string>& warnings) {
  std::string drop_path = BoardFilePath(s.dir, "PCEDOOR.DA" + std::to_string(s.node));
  std::string config_path = BoardFilePath(s.dir, "EXPRESS.CF" + std::to_string(s.node));
  namespace fs = std::filesystem;
  if (s.update) {
    // Zeros for the board's own bytes would pass for a real caller's record.
    for (const std::string& path :
         {s.drop_file ? drop_path : "", s.board_config ? config_path : ""})
      if (!path.empty() && !fs::exists(path))
        throw BoardError("--update: node " + std::to_string(s.node) + " has no " +
                         fs::path(path).filename().string() + " in " + s.dir +
                         " yet (write it first without --update)");
  }
  // Every image is made (and every value checked) before the first file is written.
  Writer w{s, warnings};
  std::vector<uint8_t> drop, config, conferences, counters;
  if (s.drop_file) drop = w.DropFile();
  if (s.board_config) config = w.BoardConfig();
  // A conference file is made anew and not patched, so an update that names no conference must
  // skip it or the default record would replace the board's list.
  bool write_conferences = s.conferences_file && (!s.update || s.conferences_given);
  if (write_conferences) conferences = w.Conferences();
  if (s.counters_file) counters = w.CallCounters();

  // The directory is made only now, after all values have passed. One that already exists is no
  // error.
  std::error_code made;
  fs::create_directories(s.dir, made);
  if (made) throw BoardError("cannot make the directory " + s.dir + ": " + made.message());
  if (s.drop_file) WriteWhole(drop_path, drop);
  if (s.board_config) WriteWhole(config_path, config);
  if (write_conferences) WriteWhole(BoardFilePath(s.dir, "CONFER.CFG"), conferences);
  if (s.counters_file) WriteWhole(BoardFilePath(s.dir, "BBS.DAT"), counters);
}

// Writes a fresh drop file for each call but creates the other files only when they are missing.
// An existing configuration is changed only if one of its options was given and apply_config is
// set. That takes a second pass, because update holds for a whole WriteBoardFiles run and the drop
// file must not be an update.
void PrepareNode(const BoardSettings& s, std::vector<std::string>& warnings, bool apply_config) {
  namespace fs = std::filesystem;
  auto missing = [&](const std::string& name) { return !fs::exists(BoardFilePath(s.dir, name)); };
  std::string config_path = BoardFilePath(s.dir, "EXPRESS.CF" + std::to_string(s.node));
  // Has to be found out before the first WriteBoardFiles call, which creates the file when it is
  // missing.
  bool config_missing = !fs::exists(config_path);
  bool config_given = false;
  // Together with the four names below, this covers the options that BoardConfig reads. A new one
  // outside kConfigTexts must be added to that list, or it will not reach an existing
  // configuration.
  for (auto& t : kConfigTexts) config_given |= s.values.count(t.option) != 0;
  for (const char* o : {"--display-dir", "--irq", "--base", "--computer-types"})
    config_given |= s.values.count(o) != 0;
  // The configuration to change is known to be readable before the caller's
  // drop file is written.
  std::vector<uint8_t> config;
  std::string error;
  if (!config_missing && config_given && apply_config && !ReadWhole(config_path, config, &error))
    throw BoardError(error);
  BoardSettings fresh = s;
  // A drop file started from zeros carries nothing over from the previous caller.
  fresh.update = false;
  fresh.drop_file = true;
  fresh.board_config = config_missing;
  fresh.conferences_file = missing("CONFER.CFG");
  fresh.counters_file = missing("BBS.DAT");
  WriteBoardFiles(fresh, warnings);
  // A configuration that was just created already holds the given options, so it needs no second
  // pass.
  if (config_missing || !config_given || !apply_config) return;
  // The second pass starts from the existing configuration and sets only the given fields. The
  // other files are switched off so that the drop file just written is not touched again.
  BoardSettings kept = s;
  kept.update = true;
  kept.drop_file = false;
  kept.board_config = true;
  kept.conferences_file = kept.counters_file = false;
  WriteBoardFiles(kept, warnings);
}

// An empty result stands for a file that is missing, unreadable or too short. Otherwise there are
// at least kPceDoorSize bytes, so a caller that has tested for empty can read any drop-file field.
std::vector<uint8_t> ReadDropFile(const std::string& dir, int node) {
  std::vector<uint8_t> bytes;
  if (!ReadWhole(BoardFilePath(dir, "PCEDOOR.DA" + std::to_string(node)), bytes) ||
      bytes.size() < kPceDoorSize)
    bytes.clear();
  return bytes;
}

}  // namespace tools
