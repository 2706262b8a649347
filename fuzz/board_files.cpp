// Fuzzes the board-file readers with files of any content and length: the
// input is split into the drop file, the board configuration, CONFER.CFG and
// BBS.DAT (each a length byte pair and the bytes). A short file may end the
// read with a run-time error; nothing may crash, and every field read must
// keep to its room.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/core/board_files.h"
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

// Writes the next piece of the input (a 16-bit length, then that many bytes)
// as `name`, or removes the file when the input has run out.
void PutPiece(const std::string& name, const uint8_t*& data, size_t& size) {
  fs::path path = g_dir / name;
  if (size < 2) {
    fs::remove(path);
    return;
  }
  size_t len = size_t(data[0]) | size_t(data[1]) << 8;
  data += 2;
  size -= 2;
  if (len > size) len = size;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(len));
  data += len;
  size -= len;
}

template <typename Read>
void Run(Read read) {
  try {
    read();
  } catch (const pc::HaltRequest&) {
    pc::ErrorAddr() = pc::FarPtr();  // a run-time error is an answer here
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fs::temp_directory_path() / ("fuzz_board_" + std::to_string(getpid()));
  fs::create_directories(g_dir);
  std::atexit([] { fs::remove_all(g_dir); });
  static std::string drive = "DOORPC_DRIVE_D=" + g_dir.string();
  static char pcexpress[] = "PCEXPRESS=D:\\";
  static char* env[] = {drive.data(), pcexpress, nullptr};
  pc::Boot(0, nullptr, env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t conference = size ? data[0] : 0;
  if (size) ++data, --size;
  PutPiece("PCEDOOR.DA0", data, size);
  PutPiece("EXPRESS.CF0", data, size);
  PutPiece("CONFER.CFG", data, size);
  PutPiece("BBS.DAT", data, size);

  ResetDoorState();
  SetBoardPath();
  Run(ReadDropFile);
  Run(ReadBoardConfig);
  Run([&] { LookUpConference(conference); });
  Run([&] { LookUpConference(pcedoor::CurrentConference.Get()); });
  int32_t total = 0;
  uint16_t today = 0;
  Run([&] { ReadCallCounters(total, today); });

  DoorState& d = Door();
  Check(d.MsgBaseDir.size() <= 79);
  Check(d.MsgBaseDir == "NODIR" || d.MsgBaseDir.empty() ||
        d.MsgBaseDir.View().ends_with("MSGBASE\\") || d.MsgBaseDir.size() == 79);
  CheckString(pcedoor::CallerName);
  CheckString(pcedoor::CallerLocation);
  CheckString(pcedoor::PhoneNumber);
  CheckString(pcedoor::SysopComment);
  CheckString(express_cfg::BoardName);
  CheckString(express_cfg::SysopName);
  CheckString(express_cfg::DisplayDirectory);
  CheckString(express_cfg::BoardLocation);
  for (const auto& colour : express_cfg::kColourStrings) CheckString(colour);
  Check(express_cfg::CallerComputerTypeName().size() <= 15);
  CheckString(confer_cfg::ConferenceName);
  CheckString(confer_cfg::ConferenceDirectory);

  // The write-back puts back exactly what was read.
  if (d.DropFileRead) {
    d.TimeLimitOn = 0;
    Run([] { WriteDropFileBack(0); });
    std::ifstream in(g_dir / "PCEDOOR.DA0", std::ios::binary);
    uint8_t back[kPceDoorSize];
    Check(bool(in.read(reinterpret_cast<char*>(back), kPceDoorSize)));
    Check(std::memcmp(back, d.PceDoor, kPceDoorSize) == 0);
  }
  return 0;
}
