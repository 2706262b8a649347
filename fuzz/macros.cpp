// Fuzzes macro expansion, alone and in the output path's order (pipe codes,
// macros, @X codes), with hostile values: the input is split at NUL bytes into
// the text, then the values of the caller's and board's string fields, then
// raw bytes for the drop file's numbers and flags. The board directory holds
// a CONFER.CFG of two conferences and a BBS.DAT, so the macros that read
// files read real ones.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/max_len.h"
#include "fuzz/scratch_dir.h"
#include "kit/core/door_state.h"
#include "kit/output/colour_codes.h"
#include "kit/output/macros.h"
#include "pc/core/clock.h"
#include "pc/dos/handles.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace {

std::string g_drive;
std::string g_console = "DOORPC_CONSOLE=none";

void WriteBoardFiles(const std::filesystem::path& dir) {
  std::vector<char> confer(2 * 718);
  confer[0] = 4;
  std::memcpy(&confer[1], "Main", 4);
  confer[718] = 7;
  std::memcpy(&confer[719], "@X0F@CL", 7);
  std::ofstream(dir / "CONFER.CFG", std::ios::binary).write(confer.data(), confer.size());
  std::vector<char> counters(139);
  counters[0] = 0x40;
  counters[17] = 9;
  std::ofstream(dir / "BBS.DAT", std::ios::binary).write(counters.data(), counters.size());
}

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Field {
  uint8_t* image;
  size_t offset;
  size_t room;
};

template <size_t Size>
void Put(uint8_t (&image)[Size], size_t offset, size_t room, std::string_view value) {
  // The length byte is stored as given, so damaged lengths are tried too.
  image[offset] = uint8_t(value.size());
  if (!value.empty()) std::memcpy(image + offset + 1, value.data(), std::min(value.size(), room));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The text and every value at its most, and no more.
  fuzz::DefaultMaxLen(argc, argv, 1100);
  const std::filesystem::path& dir = fuzz::ScratchDir("fuzz_macros_");
  WriteBoardFiles(dir);
  g_drive = "DOORPC_DRIVE_D=" + dir.string();
  static char* env[] = {g_drive.data(), g_console.data(), nullptr};
  pc::Boot(0, nullptr, env);
  pc::MachineClock().SetManual(pc::LocalTime());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0;;) {
    size_t nul = all.find('\0', at);
    parts.push_back(all.substr(at, nul == std::string_view::npos ? all.npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }

  kit::ResetDoorState();
  kit::DoorState& door = kit::Door();
  door.BoardPath = "D:\\";
  door.CarrierWatch = 0;
  door.LocalOutputMode = 2;  // the echo is not what is fuzzed here
  auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
  Put(door.PceDoor, 0, 30, part(1));         // caller's name
  Put(door.PceDoor, 31, 30, part(2));        // location
  Put(door.PceDoor, 78, 15, part(3));        // phone number
  Put(door.BoardConfig, 501, 30, part(4));   // board name
  Put(door.BoardConfig, 532, 255, part(5));  // sysop's name
  Put(door.BoardConfig, 5271, 255, part(6));
  Put(door.ConferenceRec, 0, 16, part(7));
  std::string_view raw = part(8);  // numbers and flags from offset 1139 on
  if (!raw.empty())
    std::memcpy(door.PceDoor + 1139, raw.data(), std::min<size_t>(raw.size(), 1320 - 1139));
  // Local mode stays on: there is no port, and @CLS@ prints at once.
  door.AnsiOn = raw.size() > 200 ? raw[200] & 1 : 1;

  kit::Text text(part(0));
  try {
    kit::Text expanded = text;
    kit::ExpandMacros(expanded);
    Check(expanded.size() <= 255);
    if (!text.Contains('@')) Check(expanded == text);

    kit::Text shown = text;
    kit::TranslatePipeCodes(shown);
    kit::ExpandMacros(shown);
    kit::TranslateColourCodes(shown);
    Check(shown.size() <= 255);
  } catch (const pc::HaltRequest&) {
    // A conference past the end of CONFER.CFG is the readers' run-time error:
    // the program ends through its exit chain, which is no fault here. DOS
    // closes what the program had open, as at every program's end.
    pc::ResetDosHandles();
  }
  return 0;
}
