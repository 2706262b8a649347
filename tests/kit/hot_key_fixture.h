// A remote call with the sysop at the keyboard: the kit's hot-key handler
// installed, the sysop's keys put in the BIOS keyboard buffer with the shift
// flags a terminal gives them, the board's display files and drop file in a
// host directory of their own.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "kit/runtime/hot_keys.h"
#include "kit/runtime/status_bar.h"
#include "pc/console/keyboard.h"
#include "pc/core/pump.h"
#include "tests/kit/key_input_fixture.h"

namespace kit::keytest {

namespace fs = std::filesystem;

// Scan codes of the sysop's keys (the BIOS gives 0 as their character).
namespace scan {
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kShiftF1 = 0x54;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr uint8_t kAltQ = 0x10, kAltT = 0x14, kAltS = 0x1F, kAltG = 0x22, kAltH = 0x23;
constexpr uint8_t kAltJ = 0x24, kAltL = 0x26, kAltZ = 0x2C, kAltC = 0x2E;
}  // namespace scan

constexpr uint8_t kShift = pc::shift_flag::kLeftShift;
constexpr uint8_t kAlt = pc::shift_flag::kAlt;

constexpr char kSysopColour[] = "\033[0;1;33m";   // yellow
constexpr char kCallerColour[] = "\033[0;1;36m";  // light cyan

class SysopAtTheKeyboard : public RemoteCall {
 protected:
  void SetUp() override {
    RemoteCall::SetUp();
    // A name DOS can hold: eight characters.
    char name[] = "/tmp/hkXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    DoorState& d = Door();
    d.BoardPath = DosName("");
    // The drop file as the board left it, read at start-up.
    PutFile("PCEDOOR.DA0", std::string(kPceDoorSize, '\0'));
    d.DropFileRead = 1;
    d.AnsiOn = 1;
    express_cfg::DisplayDirectory.Set(DosName("").View());
    express_cfg::BoardName.Set("My Board");
    express_cfg::SysopChatColour.Set(kSysopColour);
    express_cfg::CallerChatColour.Set(kCallerColour);
    // The call started now, so the minutes left are the minutes allowed.
    pc::LocalTime now = pc::MachineClock().Now();
    d.StartHour = uint16_t(now.Hour);
    d.StartMinute = uint16_t(now.Minute);
    d.MinutesAllowed = 45;
    pcedoor::SecurityLevel.Set(10);
    BarHighlightOn() = false;
    InstallSysopKeys();
  }
  void TearDown() override {
    pc::MachineClock().SetSpeed(1.0);
    RemoteCall::TearDown();
    fs::remove_all(dir_);
  }

  // The machine on the host's clock running `speed` times fast: the kit's
  // millisecond waits (sweeps, beeps, countdowns) take that much less.
  static void RunClockFast(double speed) {
    pc::SetYieldHook(nullptr);
    pc::MachineClock().SetHostTime();
    pc::MachineClock().SetSpeed(speed);
  }

  // The DOS name (drive C: is /) of a file in the board's directory.
  Text DosName(const std::string& name) const {
    std::string dos = "C:" + dir_.string() + "/" + name;
    for (char& c : dos)
      if (c == '/') c = '\\';
    return Text(dos);
  }
  void PutFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string GetFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The sysop presses a key: character and scan code, with modifiers held.
  static void Type(uint8_t ascii, uint8_t scan_code, uint8_t shift = 0) {
    ASSERT_TRUE(pc::KeyboardBufferPut(uint16_t(scan_code << 8 | ascii), shift));
  }
  static void TypeExtended(uint8_t scan_code, uint8_t shift = 0) { Type(0, scan_code, shift); }
  static void TypeChar(char c) { Type(uint8_t(c), 0); }
  // The sysop types at `at`, as the door waits.
  void TypeAt(int64_t at, uint8_t ascii, uint8_t scan_code, uint8_t shift = 0) {
    At(at, [=] { Type(ascii, scan_code, shift); });
  }

  // Everything the caller has received once the door's output has left the
  // transmit ring and the chip.
  std::string Sent() {
    ComPort* p = Door().Port;
    for (int i = 0; i < 1000 && (p->TxCount > 0 || !TransmitterEmpty(p)); ++i) ReleaseTimeSlice();
    // The character that left the chip during the last look is handed to
    // the caller by the line's next round.
    pc::Pump(0);
    return Received();
  }

  fs::path dir_;
};

}  // namespace kit::keytest
