// Reading and writing back the board's files, with DOS sharing modes and the
// immediate retries that a multi-node board needs.
#include <string>

#include "exec/environment.h"
#include "kit/core/board_files.h"
#include "pc/console/terminal.h"
#include "pc/core/cpu.h"
#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/typed_file.h"
#include "support/local_ansi.h"
#include "support/shared_file.h"

namespace kit {
namespace {

Text InBoardPath(std::string_view name) {
  return Door().BoardPath + name;
}

// Opens `name` as a file of `record_size` records with the current share
// mode. Another node may hold the file for a moment, so a failed open is
// tried again at once, up to kBoardFileAttempts in all.
bool OpenBoardFile(pc::FileRec& f, const Text& name, uint16_t record_size) {
  for (int attempt = 0; attempt < kBoardFileAttempts; ++attempt) {
    pc::Assign(f, name.View());
    {
      pc::IoCheckingOff unchecked;
      pc::Reset(f, record_size);
    }
    if (pc::IOResult() == 0) return true;
  }
  return false;
}

// One whole record, then close. A short file or a failing read or close is a
// run-time error (I/O checking is on), which ends the program.
void ReadAndClose(pc::FileRec& f, uint8_t* image) {
  pc::BlockRead(f, image, 1, nullptr);
  pc::Close(f);
}

void WriteAndClose(pc::FileRec& f, const uint8_t* image) {
  pc::BlockWrite(f, image, 1, nullptr);
  pc::Close(f);
}

// Reads a one-record board file that must be found first (the drop file and
// the board configuration).
bool ReadFoundFile(const Text& name, uint8_t* image, uint16_t size) {
  if (!FileFound(name)) return false;
  SetShareMode(true, false);
  pc::FileRec f;
  if (!OpenBoardFile(f, name, size)) return false;
  ReadAndClose(f, image);
  return true;
}

// Writes a one-record image back with exclusive sharing. Returns false when
// every attempt failed: the board keeps its copy. `before_write` runs whether
// or not the file opened, as the image is the kit's to change either way.
template <typename Change>
bool WriteBack(const Text& name, const uint8_t* image, uint16_t size, Change before_write) {
  SetShareMode(false, false);
  pc::FileRec f;
  bool open = OpenBoardFile(f, name, size);
  before_write();
  if (!open) return false;
  WriteAndClose(f, image);
  return true;
}

void LocalTimeNow(uint16_t& hour, uint16_t& minute) {
  pc::Registers r;
  r.SetAH(0x2C);  // DOS get time
  pc::Intr(0x21, r);
  hour = r.CH();
  minute = r.CL();
}

}  // namespace

void SetBoardPath() {
  Text path = ExecGetEnv("PCEXPRESS");  // the executor's copy once it has one
  // The door then runs as a local session; the sysop's log says why.
  if (!path.empty() && !DirectoryFound(path) && !DirectoryFound(path + "."))
    pc::WriteStderrLine("VARNOK 2.67: the board directory " + path.Str() +
                        " (PCEXPRESS) does not exist");
  if (!path.empty() && path[path.size() - 1] != '\\') path += '\\';
  Door().BoardPath = path;  // the first 79 characters
}

Text DropFileName() {
  return InBoardPath("PCEDOOR.DA" + std::to_string(Door().NodeNumber));
}
Text BoardConfigName() {
  return InBoardPath("EXPRESS.CF" + std::to_string(Door().NodeNumber));
}
Text ConferenceFileName() {
  return InBoardPath("CONFER.CFG");
}
Text CallCountersName() {
  return InBoardPath("BBS.DAT");
}

void ReadDropFile() {
  DoorState& d = Door();
  if (!ReadFoundFile(DropFileName(), d.PceDoor, kPceDoorSize)) return;
  d.AnsiOn = pcedoor::AnsiCaller.Get();
  d.LocalMode = pcedoor::LocalUse.Get();
  d.MinutesAllowed = pcedoor::MinutesLeftField.Get();
  d.TimeLimitOn = 1;
  LocalTimeNow(d.StartHour, d.StartMinute);
  d.DropFileRead = 1;
}

void ReadBoardConfig() {
  DoorState& d = Door();
  if (!ReadFoundFile(BoardConfigName(), d.BoardConfig, kBoardConfigSize)) return;
  d.BoardConfigRead = 1;
}

void LookUpConference(uint8_t n) {
  DoorState& d = Door();
  if (n > kLastConference) return;
  SetShareMode(true, false);
  pc::FileRec f;
  if (!OpenBoardFile(f, ConferenceFileName(), kConferenceRecSize)) {
    d.MsgBaseDir = "NODIR";
    return;
  }
  if (n > 1) pc::Seek(f, n - 1);  // conferences 0 and 1 are both record 0
  ReadAndClose(f, d.ConferenceRec);
  Text dir = confer_cfg::ConferenceDirectory.Get();
  if (!dir.empty() && confer_cfg::HasMessageBase.Get())
    d.MsgBaseDir = dir + "MSGBASE\\";
  else
    d.MsgBaseDir = "NODIR";
}

bool ReadCallCounters(int32_t& total_calls, uint16_t& calls_today) {
  SetShareMode(true, false);
  pc::FileRec f;
  if (!OpenBoardFile(f, CallCountersName(), kBbsDatSize)) return false;
  uint8_t image[kBbsDatSize];
  ReadAndClose(f, image);
  total_calls = bbs_dat::TotalCalls.Get(image);
  calls_today = bbs_dat::CallsToday.Get(image);
  return true;
}

bool WriteDropFileBack(int16_t minutes_left) {
  DoorState& d = Door();
  if (!d.DropFileRead) return false;
  return WriteBack(DropFileName(), d.PceDoor, kPceDoorSize, [&] {
    if (d.TimeLimitOn) pcedoor::MinutesLeftField.Set(minutes_left);
  });
}

bool WriteBoardConfigBack() {
  DoorState& d = Door();
  if (!d.BoardConfigRead) return false;
  return WriteBack(BoardConfigName(), d.BoardConfig, kBoardConfigSize, [] {});
}

}  // namespace kit
