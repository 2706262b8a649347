/*
 * Replaces macros in a text with current values. ExpandMacros finds the first "@", FindMacro looks
 * up the name behind it in a table, and the function of that entry supplies the value to splice
 * in. The scan then starts over on the new text. Values come from board-file fields, the clock and
 * reads made on demand, and some entries give empty text, one of them after clearing the screen.
 */
#include "kit/output/macros.h"

#include <string>

#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "support/format.h"

namespace kit {

namespace {

Text Number(int32_t value) {
  return NumberText(value, 0);
}

Text RatioType() {
  static const char* const kNames[4] = {"files+bytes", "files only", "bytes only", "disabled"};
  // The type is unsigned, so the upper bound alone keeps the index inside the table.
  uint16_t type = pcedoor::RatioType.Get();
  return type < 4 ? Text(kNames[type]) : Text();  // other types have no name
}

Text ConfName() {
  // The lookup must come first, because the name is taken from the conference record. It also
  // changes MsgBaseDir, so expanding this macro has an effect beyond the text.
  LookUpConference(pcedoor::CurrentConference.Get());
  return confer_cfg::ConferenceName.Get();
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
  return Door().LocalMode ? Text("Local") : Number(pcedoor::ConnectionSpeed.Get());
}

Text ClearScreen() {
  // Runs while the surrounding text is still being expanded, so the clear goes out before any of
  // that text: "Hi@CLS@there" clears first and then shows "Hithere". The nested Print carries no
  // "@" and cannot start another expansion.
  AnsiClearScreen();
  return Text();
}

// Keeping the closing "@" in the name makes a match cover the whole name, and its length tells
// ExpandMacros how much to cut out.
struct Macro {
  std::string_view Name;  // upper case, with the closing "@"
  Text (*Value)();
};

// In the order names are tried. @CLREOL@ is not here: it is replaced once,
// before the scan, and any further one counts as an unknown name.
const Macro kMacros[] = {
    {"USERNAME@", [] { return pcedoor::CallerName.Get(); }},
    {"LOCATION@", [] { return pcedoor::CallerLocation.Get(); }},
    {"BOARDNAME@", [] { return express_cfg::BoardName.Get(); }},
    {"SYSOP@", [] { return express_cfg::SysopName.Get(); }},
    {"BBSLOCATION@", [] { return express_cfg::BoardLocation.Get(); }},
    {"KITVERSION@", [] { return Text("2.67"); }},
    {"SECLEVELS@", [] { return Number(pcedoor::SecurityLevel.Get()); }},
    {"PHONENR@", [] { return pcedoor::PhoneNumber.Get(); }},
    {"LASTTIME@", [] { return pcedoor::LastCallTime.Get(); }},
    {"LASTDATE@", [] { return pcedoor::LastCallDate.Get(); }},
    {"LASTCONF@", [] { return Number(pcedoor::LastConference.Get()); }},
    {"MPOSTED@", [] { return Number(pcedoor::MessagesPosted.Get()); }},
    {"MRECIVED@", [] { return Number(pcedoor::MessagesReceived.Get()); }},
    {"UPS@", [] { return Number(pcedoor::Uploads.Get()); }},
    {"DOWNS@", [] { return Number(pcedoor::Downloads.Get()); }},
    {"RATIO@", [] { return Number(pcedoor::Ratio.Get()); }},
    {"RATIOTYPE@", RatioType},
    {"COMPUTERTYPE@", express_cfg::CallerComputerTypeName},
    {"TIMEDAY@", [] { return Number(pcedoor::TimePerDay.Get()); }},
    {"TOPUPCPS@", [] { return Number(pcedoor::TopUploadCps.Get()); }},
    {"TOPDOWNCPS@", [] { return Number(pcedoor::TopDownloadCps.Get()); }},
    {"DOWNBDAY@", [] { return Number(pcedoor::DownloadBytesPerDay.Get()); }},
    {"UPK@", [] { return Number(pcedoor::BytesUploaded.Get()); }},
    {"DOWNK@", [] { return Number(pcedoor::BytesDownloaded.Get()); }},
    {"CONFNAME@", ConfName},
    {"CALLS@", [] { return Number(pcedoor::NumberOfCalls.Get()); }},
    {"TIMELEFT@", [] { return Number(pcedoor::MinutesLeftField.Get()); }},
    {"DATE@", [] { return DateText(DateStyle::Short); }},
    {"TIME@", TimeText},
    {"NODENR@", [] { return Number(pcedoor::NodeNumber.Get()); }},
    {"TOTALSCALLS@", TotalCalls},
    {"TODAYCALLS@", TodayCalls},
    {"BAUD@", Baud},
    {"MOREOFF@", [] { return Text(); }},
    {"MOREON@", [] { return Text(); }},
    {"CLS@", ClearScreen},
};

// Longest name looked at, closing "@" included.
constexpr size_t kNameRoom = 21;

// Expects the text just after an "@". With "UserName@ hi" the close is at index 8, and the
// upper-cased "USERNAME@" matches. A closing "@" beyond the window, or none, gives null, as does
// "@@", whose name is only "@".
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
  // Pos counts from 1 and gives 0 for no match, so the same position serves both Delete and
  // Insert.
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
    // The view still points into the text, so the result is built in a string of its own and
    // assigned only when all pieces are copied.
    std::string result(s.substr(0, at));
    result.append(value.View());
    // In "Hi @UPS@!" the "@" is at 3 and the name has 4 characters, so the tail starts at 8, with
    // "!".
    result.append(s.substr(at + 1 + macro->Name.size()));
    text = Text(result);
  }
}

}  // namespace kit
