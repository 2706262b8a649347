#include "kit/output/macros.h"

#include <string>

#include "kit/core/door_state.h"
#include "kit/output/board_fields.h"
#include "kit/output/format_use.h"
#include "kit/output/print.h"

namespace kit {

namespace {

namespace bf = board_fields;

Text Number(int32_t value) {
  return NumberText(value, 0);
}
Text DropString(size_t offset, size_t room) {
  return bf::StringAt(Door().PceDoor, offset, room);
}
Text DropWord(size_t offset) {
  return Number(bf::WordAt(Door().PceDoor, offset));
}
Text DropLongint(size_t offset) {
  return Number(bf::LongintAt(Door().PceDoor, offset));
}
Text BoardString(size_t offset, size_t room) {
  return bf::StringAt(Door().BoardConfig, offset, room);
}

Text RatioType() {
  static const char* const kNames[4] = {"files+bytes", "files only", "bytes only", "disabled"};
  uint16_t type = bf::WordAt(Door().PceDoor, bf::kRatioType);
  return type < 4 ? Text(kNames[type]) : Text();  // other types have no name
}

Text ComputerType() {
  size_t offset = bf::kComputerTypeNames +
                  bf::kComputerTypeEntry * bf::WordAt(Door().PceDoor, bf::kComputerType);
  // An index past the end of the configuration names nothing.
  if (offset + bf::kComputerTypeEntry > kBoardConfigSize) return Text();
  return BoardString(offset, bf::kComputerTypeEntry - 1);
}

Text ConfName() {
  LookUpConference(Door().PceDoor[bf::kConference]);
  return bf::StringAt(Door().ConferenceRec, bf::kConferenceName, 16);
}

Text TimeLeft() {
  return Number(int16_t(bf::WordAt(Door().PceDoor, bf::kMinutesLeft)));
}

// BBS.DAT that cannot be read shows nothing rather than a made-up count.
Text TotalCalls() {
  int32_t total = 0;
  uint16_t today = 0;
  return ReadCallCounters(total, today) ? Number(total) : Text();
}
Text TodayCalls() {
  int32_t total = 0;
  uint16_t today = 0;
  return ReadCallCounters(total, today) ? Number(today) : Text();
}

Text Baud() {
  return Door().LocalMode ? Text("Local") : DropLongint(bf::kBaud);
}

Text ClearScreen() {
  AnsiClearScreen();
  return Text();
}

struct Macro {
  std::string_view Name;  // upper case, with the closing "@"
  Text (*Value)();
};

// In the order names are tried. @CLREOL@ is not here: it is replaced once,
// before the scan, and any further one counts as an unknown name.
const Macro kMacros[] = {
    {"USERNAME@", [] { return DropString(bf::kUserName, 30); }},
    {"LOCATION@", [] { return DropString(bf::kLocation, 30); }},
    {"BOARDNAME@", [] { return BoardString(bf::kBoardName, 30); }},
    {"SYSOP@", [] { return BoardString(bf::kSysopName, bf::kOpenRoom); }},
    {"BBSLOCATION@", [] { return BoardString(bf::kBoardLocation, bf::kOpenRoom); }},
    {"KITVERSION@", [] { return Text("2.67"); }},
    {"SECLEVELS@", [] { return DropWord(bf::kSecLevel); }},
    {"PHONENR@", [] { return DropString(bf::kPhoneNr, 15); }},
    {"LASTTIME@", [] { return DropString(bf::kLastTime, 8); }},
    {"LASTDATE@", [] { return DropString(bf::kLastDate, 8); }},
    {"LASTCONF@", [] { return DropWord(bf::kLastConf); }},
    {"MPOSTED@", [] { return DropWord(bf::kMPosted); }},
    {"MRECIVED@", [] { return DropWord(bf::kMReceived); }},
    {"UPS@", [] { return DropWord(bf::kUploads); }},
    {"DOWNS@", [] { return DropWord(bf::kDownloads); }},
    {"RATIO@", [] { return DropWord(bf::kRatio); }},
    {"RATIOTYPE@", RatioType},
    {"COMPUTERTYPE@", ComputerType},
    {"TIMEDAY@", [] { return DropWord(bf::kTimeDay); }},
    {"TOPUPCPS@", [] { return DropWord(bf::kTopUpCps); }},
    {"TOPDOWNCPS@", [] { return DropWord(bf::kTopDownCps); }},
    {"DOWNBDAY@", [] { return DropLongint(bf::kDownBytesDay); }},
    {"UPK@", [] { return DropLongint(bf::kUpBytes); }},
    {"DOWNK@", [] { return DropLongint(bf::kDownBytes); }},
    {"CONFNAME@", ConfName},
    {"CALLS@", [] { return DropWord(bf::kCalls); }},
    {"TIMELEFT@", TimeLeft},
    {"DATE@", [] { return DateText(DateStyle::Short); }},
    {"TIME@", [] { return TimeText(); }},
    {"NODENR@", [] { return Number(Door().PceDoor[bf::kNodeNr]); }},
    {"TOTALSCALLS@", TotalCalls},
    {"TODAYCALLS@", TodayCalls},
    {"BAUD@", Baud},
    {"MOREOFF@", [] { return Text(); }},
    {"MOREON@", [] { return Text(); }},
    {"CLS@", ClearScreen},
};

// Longest name looked at, closing "@" included.
constexpr size_t kNameRoom = 21;

const Macro* FindMacro(std::string_view after_at) {
  std::string_view window = after_at.substr(0, kNameRoom);
  size_t close = window.find('@');
  if (close == std::string_view::npos) return nullptr;
  Text name = UpperText(Text(window.substr(0, close + 1)));
  for (const Macro& m : kMacros) {
    if (name == m.Name) return &m;
  }
  return nullptr;
}

}  // namespace

void ExpandMacros(Text& text) {
  if (size_t at = text.Pos("@CLREOL@")) {
    text.Delete(at, 8);
    text.Insert("\033[0K", at);
  }
  for (size_t done = 0; done < kMaxMacroSubstitutions; ++done) {
    std::string_view s = text.View();
    size_t at = s.find('@');
    if (at == std::string_view::npos) return;
    const Macro* macro = FindMacro(s.substr(at + 1));
    if (!macro) return;
    Text value = macro->Value();
    std::string result(s.substr(0, at));
    result.append(value.View());
    result.append(s.substr(at + 1 + macro->Name.size()));
    text = Text(result);
  }
}

}  // namespace kit
