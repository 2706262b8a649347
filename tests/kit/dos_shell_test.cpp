// The sysop's shell and RunCommand during a remote call: the port released
// around the child, the kit's live data (port record and rings with bytes in
// them, DoorState, the modem object, a further DOS block) back bit for bit at
// the same addresses for each swap target, and what the caller sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "comm/com_port.h"
#include "comm/fossil_driver.h"
#include "exec/environment.h"
#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "kit/runtime/dos_shell.h"
#include "kit/runtime/hot_keys.h"
#include "kit/runtime/key_input.h"
#include "modem/hayes_modem.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/dos/dos.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// Bytes of the machine's memory at a host address.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  // The bytes are copied out, so a snapshot keeps its values while the child program overwrites
  // the memory it was taken from. Pointers stored inside a record are compared as raw bytes too,
  // so a block that came back at another address would show.
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// One row of the parameterized suites: `name` becomes the end of the test's name, and `setting`
// goes into the environment the machine boots with.
struct Target {
  const char* name;
  const char* setting;  // of the machine
  bool fossil = false;  // the port on the machine's FOSSIL
};
// gtest finds this by argument lookup and prints the name; without it a failure would list the
// struct's raw bytes.
void PrintTo(const Target& t, std::ostream* os) {
  *os << t.name;
}

class DosShellTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory; the
    // remove_all clears what an earlier run with the same id left.
    dir_ = fs::temp_directory_path() / ("dosshell_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "SWAP");
    // The file is empty because its behaviour comes from the body given to Shell(), registered
    // under this same host path. COMSPEC names it through drive D.
    std::ofstream(dir_ / "SHELL.COM") << "";
    env_ = {"DOORPC_COM1=pair",      "DOORPC_CONSOLE=none", "DOORPC_DRIVE_D=" + dir_.string(),
            "COMSPEC=D:\\SHELL.COM", "TEMP=D:\\SWAP",       GetParam().setting};
    std::vector<char*> envp;
    // envp points into the strings of env_, which is a member so that they outlive SetUp. Adding
    // to env_ after this could move them.
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    static char name[] = "DOOR";
    static char* argv[] = {name, nullptr};
    pc::Boot(1, argv, envp.data());
    // From here the clock stands still unless the yield hook or Pump() advances it, each by 1 ms a
    // step.
    pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 12, 0, 0, 0});
    StartSerialLayer();
    // The driver has to be chosen before the port is opened; the CloseProc check below confirms
    // that the open went through the FOSSIL.
    if (GetParam().fossil) UseFossilDriver();
    ResetExecutor();
    ResetDoorState();
    KeyInputStartup();
    peer_ = pc::ComPeer(1);
    ASSERT_NE(peer_, nullptr);
    peer_->SetCarrier(true);
    DoorState& d = Door();
    PortDriver.OpenPortWithLine(d.Port, 0, 38400, 0, 8, 1, 5000, 5000, kDefaultOptions);
    ASSERT_NE(d.Port, nullptr);
    if (GetParam().fossil) {
      ASSERT_EQ(d.Port->CloseProc, FossilClosePort);
    }
    // kObeyCts is what lets a test keep output in the transmit ring by dropping the caller's CTS.
    HardwareFlowOn(d.Port, 4000, 500, kHoldWithRts | kObeyCts);
    NewModem(d.Modem, d.Port);
    ASSERT_NE(d.Modem, nullptr);
    d.LocalMode = 0;
    pc::SetYieldHook([] { pc::MachineClock().Advance(1'000'000); });
  }
  // gtest runs this even when an ASSERT in SetUp failed, hence the null checks. The modem goes
  // before the port it was made on, and both before the machine shuts down.
  void TearDown() override {
    pc::SetYieldHook(nullptr);
    DoorState& d = Door();
    if (d.Modem) DisposeModem(d.Modem);
    if (d.Port) PortDriver.ClosePort(d.Port);
    pc::MachineClock().SetHostTime();
    pc::Shutdown();
    fs::remove_all(dir_);
  }
  // The command processor: a program of the machine that runs `body`.
  void Shell(std::function<void()> body) {
    pc::RegisterMachineProgram((dir_ / "SHELL.COM").string(), std::move(body));
  }
  void Pump() {
    // 50 ms of machine time: at 38400 baud with 10 bits a character that is about 192 characters,
    // more than any text sent here.
    for (int i = 0; i < 50; ++i) {
      pc::MachineClock().Advance(1'000'000);
      pc::Pump(0);
    }
  }

  fs::path dir_;
  std::vector<std::string> env_;
  pc::PairPeer* peer_ = nullptr;
};

TEST_P(DosShellTest, KitDataComesBackBitForBitAndThePortWasQuietMeanwhile) {
  DoorState& d = Door();
  ComPort* port = d.Port;
  // Bytes in both rings: the caller's waiting to be read, ours held by the
  // caller's CTS.
  peer_->Send("caller typed");
  Pump();
  peer_->SetCts(false);
  Pump();
  for (char c : std::string("queued for the caller")) PortDriver.WriteChar(port, uint8_t(c));
  Pump();
  // With an empty ring the comparison after the child would prove little, so both must hold bytes
  // first.
  ASSERT_GT(port->RxCount, 0);
  ASSERT_GT(port->TxCount, 0);
  pc::Registers r;
  // DOS function 48h allocates BX paragraphs: 100h * 16 = 1000h bytes, the size filled and
  // compared below. The segment comes back in AX.
  r.AX = 0x4800;
  r.BX = 0x100;
  pc::Intr(0x21, r);
  ASSERT_FALSE(r.Carry());
  uint16_t block = r.AX;
  std::memset(pc::Mem().At(block, 0), 0x5A, 0x1000);

  // The snapshots are taken after the last Pump(), so no byte moves between them and RunCommand.
  auto port_bytes = Bytes(port, sizeof *port);
  auto rx = Bytes(port->RxBuf, port->RxSize), tx = Bytes(port->TxBuf, port->TxSize);
  auto door = Bytes(&d, sizeof d);
  auto modem = Bytes(d.Modem, sizeof *d.Modem);
  auto extra = Bytes(pc::Mem().At(block, 0), 0x1000);
  // On a PC UART the interrupt enable register is at base + 1.
  uint16_t ier_port = uint16_t(port->IoBase + 1);
  uint8_t vector = port->IntVector;
  uint8_t ier_before = pc::PortIn(ier_port);

  bool ran = false, overwritten = false;
  // Starts as 0xFF so that the 0 expected later can only have been read while the child ran.
  uint8_t ier_meanwhile = 0xFF;
  pc::FarPtr vector_meanwhile;
  std::string tail;
  Shell([&] {
    ran = true;
    // Proves that the kit's memory really was given up: if it had stayed in place, the comparisons
    // after the return would pass without any swap.
    overwritten = Bytes(port, sizeof *port) != port_bytes && Bytes(&d, sizeof d) != door &&
                  Bytes(pc::Mem().At(block, 0), 0x1000) != extra;
    ier_meanwhile = pc::PortIn(ier_port);
    vector_meanwhile = pc::GetVector(vector);
    uint16_t psp = pc::CurrentPsp();
    // The PSP holds the length of the command tail at 80h and its text from 81h; for "/C dir" the
    // length is 6.
    tail = std::string(reinterpret_cast<char*>(pc::Mem().At(psp, 0x81)), pc::Mem().Byte(psp, 0x80));
    peer_->Send("lost while away");
    Pump();
  });
  // Read before RunCommand, while the port's own handler is installed, to compare with the vector
  // during and after the child.
  pc::FarPtr vector_before = pc::GetVector(vector);
  RunCommand(Text("dir"));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(overwritten);
  EXPECT_EQ(tail, "/C dir");
  EXPECT_EQ(ier_meanwhile, 0);  // no interrupts into swapped-out code
  EXPECT_NE(vector_meanwhile, vector_before);
  EXPECT_EQ(d.Port, port);
  EXPECT_EQ(Bytes(port->RxBuf, port->RxSize), rx);
  EXPECT_EQ(Bytes(port->TxBuf, port->TxSize), tx);
  EXPECT_EQ(Bytes(d.Modem, sizeof *d.Modem), modem);
  EXPECT_EQ(Bytes(pc::Mem().At(block, 0), 0x1000), extra);
  EXPECT_EQ(pc::PortIn(ier_port), ier_before);
  EXPECT_EQ(pc::GetVector(vector), vector_before);
  // TEMP names this directory, so a swap file written there must be gone once the command returns.
  EXPECT_TRUE(fs::is_empty(dir_ / "SWAP"));
  // And the call goes on: what was queued reaches the caller, what the
  // caller typed before is read.
  peer_->SetCts(true);
  Pump();
  EXPECT_EQ(peer_->Take(), "queued for the caller");
  std::string read;
  while (PortDriver.InputWaiting(port)) {
    uint8_t c = 0;
    PortDriver.ReadChar(port, c);
    read.push_back(char(c));
  }
  // Only the first 12 characters, the length of "caller typed", are compared; the check leaves
  // open whether bytes sent during the child follow them.
  EXPECT_EQ(read.substr(0, 12), "caller typed");
}

TEST_P(DosShellTest, ShellTellsTheCallerAndFlushesWhatCameMeanwhile) {
  std::vector<std::string> env;
  Shell([&] {
    peer_->Send("typed while the sysop was away");
    Pump();
    // The word at 2Ch of the PSP is the segment of the child's environment: zero-terminated
    // strings one after another, ended by an empty one. "TEMP=D:\SWAP" has 12 characters, so the
    // next string starts 13 bytes on.
    uint16_t seg = pc::Mem().Word(pc::CurrentPsp(), 0x2C);
    for (uint16_t ofs = 0; pc::Mem().Byte(seg, ofs);) {
      std::string v = pc::ReadAsciiz(pc::FarPtr(seg, ofs), 300);
      env.push_back(v);
      ofs = uint16_t(ofs + v.size() + 1);
    }
  });
  ShellToDos();
  Pump();
  EXPECT_EQ(peer_->Take(), "SysOp has left the building...Thnx for waiting.");
  EXPECT_NE(std::find(env.begin(), env.end(),
                      "PROMPT=Type \"EXIT\" to return to VARNOK Version 2.67$_$p$g"),
            env.end());
  EXPECT_FALSE(PortDriver.InputWaiting(Door().Port));
}

TEST_P(DosShellTest, ShellThatCannotRunStillGivesThePortBack) {
  // COMSPEC now names a file that does not exist, so the child cannot start; the caller has still
  // been told by then.
  fs::remove(dir_ / "SHELL.COM");
  ShellToDos();
  Pump();
  EXPECT_EQ(peer_->Take(), "SysOp has left the building...Thnx for waiting.");
  peer_->Send("x");
  Pump();
  EXPECT_TRUE(PortDriver.InputWaiting(Door().Port));  // interrupts on again
}

TEST_P(DosShellTest, AltJIsTheShellAndTheDoorNeverSeesIt) {
  bool ran = false;
  // The "?" tells an empty command tail read from the child's PSP apart from a body that never
  // ran.
  std::string tail = "?";
  Shell([&] {
    ran = true;
    uint16_t psp = pc::CurrentPsp();
    tail = std::string(reinterpret_cast<char*>(pc::Mem().At(psp, 0x81)), pc::Mem().Byte(psp, 0x80));
  });
  uint8_t key = key::kAltJ;
  EXPECT_TRUE(HandleSysopKey(key));
  EXPECT_TRUE(ran);
  EXPECT_EQ(tail, "");  // the command processor, interactive
  Pump();
  EXPECT_EQ(peer_->Take(), "SysOp has left the building...Thnx for waiting.");
}

// The File row offers neither EMS nor XMS, which leaves a file as the place to swap to.
INSTANTIATE_TEST_SUITE_P(Targets, DosShellTest,
                         ::testing::Values(Target{"Ems", "DOORPC_EMS=2048"},
                                           Target{"Xms", "DOORPC_XMS=2048"},
                                           Target{"File", "DOORPC_UART=16550A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a FOSSIL port suspending and resuming do nothing: the FOSSIL takes the
// caller's keys while the sysop is away, and the flush after the shell
// drops them.
class DosShellOnFossil : public DosShellTest {};

TEST_P(DosShellOnFossil, KeysTypedDuringTheShellNeverReachTheDoor) {
  Shell([&] {
    peer_->Send("typed while the sysop was away");
    Pump();
  });
  ShellToDos();
  Pump();
  EXPECT_EQ(peer_->Take(), "SysOp has left the building...Thnx for waiting.");
  EXPECT_FALSE(PortDriver.InputWaiting(Door().Port));
}

// gtest does not run the TEST_P cases of the base class for a derived suite, so the UART register
// and vector checks above are not applied to a FOSSIL port.
INSTANTIATE_TEST_SUITE_P(Fossil, DosShellOnFossil,
                         ::testing::Values(Target{"File", "DOORPC_FOSSIL=on", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DosShellEnvironment, BoardPathReadsThroughTheExecutorsCopy) {
  char e1[] = "PCEXPRESS=C:\\PCE", e2[] = "DOORPC_CONSOLE=none";
  char* env[] = {e1, e2, nullptr};
  char name[] = "DOOR";
  char* argv[] = {name, nullptr};
  pc::Boot(1, argv, env);
  ResetExecutor();
  ResetDoorState();
  SetBoardPath();
  EXPECT_EQ(Door().BoardPath.Str(), "C:\\PCE\\");
  // The array given to Boot still says C:\PCE, so the new path can only come from the environment
  // that ExecSetEnv changes. Both results also show the backslash SetBoardPath adds.
  ExecSetEnv("PCEXPRESS=D:\\OTHER");
  SetBoardPath();
  EXPECT_EQ(Door().BoardPath.Str(), "D:\\OTHER\\");
  pc::Shutdown();
}

}  // namespace
}  // namespace kit
