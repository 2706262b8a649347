// Fuzzes the board-file readers with files of any content and length. The
// first byte picks the file (the drop file, the board configuration,
// CONFER.CFG or BBS.DAT), the second is the conference asked for or the
// caller's computer type; the rest is the file, which is missing when there
// is nothing left. A short file may end the read with a run-time error;
// nothing may crash, and every field read must keep to its room.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/scratch_dir.h"
#include "kit/core/board_files.h"
#include "pc/dos/handles.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace kit;

fs::path g_dir;

void Check(bool ok) {
  if (!ok) std::abort();
}

template <typename Field>
void CheckString(Field f) {
  Check(f.Get().size() <= f.Max);
}

enum Which { kDropFile, kBoardConfig, kConferences, kCallCounters, kFiles };
const char* const kNames[kFiles] = {"PCEDOOR.DA0", "EXPRESS.CF0", "CONFER.CFG", "BBS.DAT"};

// The file as the input gives it; written only when it differs from what
// the directory already holds, so a run costs the reads, not the writes.
void PutFile(Which which, std::optional<std::string_view> bytes) {
  static std::array<std::optional<std::string>, kFiles> held;
  auto& now = held[which];
  if (!bytes && !now) return;
  if (bytes && now && *now == *bytes) return;
  fs::path path = g_dir / kNames[which];
  if (!bytes) {
    fs::remove(path);
    now.reset();
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  Check(fd >= 0 && write(fd, bytes->data(), bytes->size()) == ssize_t(bytes->size()));
  close(fd);
  now = std::string(*bytes);
}

template <typename Read>
void Run(Read read) {
  try {
    read();
  } catch (const pc::HaltRequest&) {
    // A run-time error is an answer here. It ends the program, and DOS
    // closes what the program had open, so the next read finds the file
    // free (else it would retry 21 times and find the handles used up).
    pc::ErrorAddr() = pc::FarPtr();
    pc::ResetDosHandles();
  }
}

void CheckDropFile() {
  CheckString(pcedoor::CallerName);
  CheckString(pcedoor::CallerLocation);
  CheckString(pcedoor::PhoneNumber);
  CheckString(pcedoor::SysopComment);
  DoorState& d = Door();
  if (!d.DropFileRead) return;
  // The write-back puts back exactly what was read.
  d.TimeLimitOn = 0;
  Run([] { WriteDropFileBack(0); });
  int fd = open((g_dir / kNames[kDropFile]).c_str(), O_RDONLY | O_CLOEXEC);
  uint8_t back[kPceDoorSize];
  Check(fd >= 0 && read(fd, back, kPceDoorSize) == ssize_t(kPceDoorSize));
  close(fd);
  Check(std::memcmp(back, d.PceDoor, kPceDoorSize) == 0);
}

void CheckBoardConfig() {
  CheckString(express_cfg::BoardName);
  CheckString(express_cfg::SysopName);
  CheckString(express_cfg::DisplayDirectory);
  CheckString(express_cfg::BoardLocation);
  for (const auto& colour : express_cfg::kColourStrings) CheckString(colour);
  Check(express_cfg::CallerComputerTypeName().size() <= 15);
}

void CheckConference() {
  const DoorState& d = Door();
  Check(d.MsgBaseDir.size() <= 79);
  Check(d.MsgBaseDir == "NODIR" || d.MsgBaseDir.empty() ||
        d.MsgBaseDir.View().ends_with("MSGBASE\\") || d.MsgBaseDir.size() == 79);
  CheckString(confer_cfg::ConferenceName);
  CheckString(confer_cfg::ConferenceDirectory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz::ScratchDir("fuzz_board_");
  static std::string drive = "DOORPC_DRIVE_D=" + g_dir.string();
  static char pcexpress[] = "PCEXPRESS=D:\\";
  static char* env[] = {drive.data(), pcexpress, nullptr};
  pc::Boot(0, nullptr, env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Which which = Which(data[0] % kFiles);
  uint8_t number = data[1];
  std::optional<std::string_view> file;
  if (size > 2) file = std::string_view(reinterpret_cast<const char*>(data + 2), size - 2);
  PutFile(which, file);

  ResetDoorState();
  SetBoardPath();
  switch (which) {
    case kDropFile:
      Run(ReadDropFile);
      CheckDropFile();
      break;
    case kBoardConfig:
      pcedoor::ComputerType.Set(number);
      Run(ReadBoardConfig);
      CheckBoardConfig();
      break;
    case kConferences:
      Run([&] { LookUpConference(number); });
      CheckConference();
      break;
    case kCallCounters: {
      int32_t total = 0;
      uint16_t today = 0;
      Run([&] { ReadCallCounters(total, today); });
      break;
    }
    case kFiles:
      break;
  }
  return 0;
}
