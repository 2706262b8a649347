/*
 * Checks the layer above the port drivers: what its slots answer with no driver active, how an
 * error reaches a port's hook, how the exit procedure closes open ports, and how the PC model is
 * told from ROM. Each test builds a CommMachine first, because the vectors, heap and memory it
 * looks at belong to that machine. The closing test notes heap and vectors before it opens
 * anything and compares them afterwards. The model test writes its own model bytes and answers
 * interrupt 15h itself, so the same code can be tried on several kinds of PC.
 */
#include <gtest/gtest.h>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "comm_machine.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"

namespace kit {
namespace {
using testing::CommMachine;

TEST(PortTable, SlotsWithoutADriverAnswer8905) {
  CommMachine m({"DOORPC_COM1=pair"});
  InitPortLayer();  // the defaults again, no driver active
  ComPort* p = nullptr;
  CommStatus = 0;
  PortDriver.OpenPortAsIs(p, 0, 100, 100);
  EXPECT_EQ(CommStatus, kErrNoDriver);
  EXPECT_EQ(p, nullptr);
  // Slots that answer a bool or a byte answer 0, with any record.
  ComPort dummy{};
  // CommStatus is set to 0 before each call, so the code found afterwards comes from that call and
  // not from the one before.
  CommStatus = 0;
  EXPECT_FALSE(PortDriver.InputWaiting(&dummy));
  EXPECT_EQ(CommStatus, kErrNoDriver);
  CommStatus = 0;
  EXPECT_FALSE(PortDriver.OutputRoom(&dummy));
  EXPECT_EQ(CommStatus, kErrNoDriver);
  CommStatus = 0;
  EXPECT_EQ(PortDriver.ReadModemStatus(&dummy), 0);
  EXPECT_EQ(CommStatus, kErrNoDriver);
  CommStatus = 0;
  EXPECT_EQ(PortDriver.HardwareFlowState(&dummy), 0);
  EXPECT_EQ(CommStatus, kErrNoDriver);
  CommStatus = 0;
  PortDriver.SetComAddress(0, 0x3F8, 4, 0);
  EXPECT_EQ(CommStatus, kErrNoDriver);
  // The port operations above the slots see the same.
  CommStatus = 0;
  EXPECT_EQ(InputCount(&dummy), 0);
  EXPECT_EQ(CommStatus, kErrNoDriver);
}

// Reached through the port's ErrorHookData, so the hook needs no globals.
struct HookLog {
  int calls = 0;
  uint16_t seen = 0;
};

void RecordingHook(void* data, uint16_t& code) {
  auto* log = static_cast<HookLog*>(data);
  ++log->calls;
  log->seen = code;
  code = 1;  // the hook's copy; CommStatus keeps the reported code
}

TEST(PortTable, ReportPortErrorCallsTheHookWithTheCode) {
  CommMachine m({"DOORPC_COM1=pair"});
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 0, 100, 100);
  ASSERT_NE(p, nullptr);
  HookLog log;
  p->ErrorHook = RecordingHook;
  p->ErrorHookData = &log;
  uint8_t c = 0;
  PortDriver.ReadChar(p, c);  // empty ring: reported as 12922, left as 2922
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.seen, 12922);
  EXPECT_EQ(CommStatus, kErrEmpty);
  EXPECT_EQ(c, 255);
  // Reported directly, the code stays in CommStatus in full, although the hook has set its own
  // copy to 1. The empty read above instead left the short code 2922 there.
  PortDriver.ReportPortError(p, 12923);
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(CommStatus, 12923);
}

// The exit procedure is called by hand here. The second call has to find an empty table and a
// chain it has already left.
TEST(PortTable, CloseAllPortsClosesEachOnceAndUnchains) {
  CommMachine m({"DOORPC_COM1=pair", "DOORPC_COM2=pair"});
  EXPECT_EQ(pc::ExitProc(), CloseAllPorts);
  // Heap and vectors are noted before the opens, as the opens take memory and set the interrupt
  // vectors.
  size_t avail = pc::MemAvail();
  pc::FarPtr vec_c = pc::GetVector(0x0C), vec_b = pc::GetVector(0x0B);
  ComPort* a = nullptr;
  ComPort* b = nullptr;
  PortDriver.OpenPortAsIs(a, 0, 100, 100);
  PortDriver.OpenPortAsIs(b, 1, 100, 100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The table counts from 1 and COM numbers from 0; on an empty table the first open gets entry 1.
  EXPECT_EQ(PortTable[1], a);
  EXPECT_EQ(PortTable[2], b);
  EXPECT_NE(pc::GetVector(0x0C), vec_c);
  CloseAllPorts();
  for (int i = 1; i <= kPortTableSize; ++i) EXPECT_EQ(PortTable[i], nullptr) << i;
  EXPECT_EQ(pc::MemAvail(), avail);
  EXPECT_EQ(pc::GetVector(0x0C), vec_c);
  EXPECT_EQ(pc::GetVector(0x0B), vec_b);
  EXPECT_NE(pc::ExitProc(), CloseAllPorts);
  CloseAllPorts();  // nothing open: nothing happens
  EXPECT_EQ(pc::MemAvail(), avail);
}

// The machine's ROM answers as the model the test writes into it.
struct Ps2Case {
  uint8_t rom_model;
  bool int15_answers;
  uint8_t table_model, submodel;
  bool ps2;
  bool int15_called;
};

class IsPs2Test : public ::testing::TestWithParam<Ps2Case> {};

int g_int15_calls = 0;

TEST_P(IsPs2Test, ReadsModelAndConfigurationTable) {
  CommMachine m({});
  const Ps2Case& c = GetParam();
  // On a PC the model byte stands at F000:FFFE, near the end of the ROM.
  pc::Mem().SetByte(pc::kRomSeg, 0xFFFE, c.rom_model);
  g_int15_calls = 0;
  bool answers = c.int15_answers;
  // Stands in for the BIOS. When it is not to answer it returns with the registers untouched, as a
  // BIOS without this call might.
  pc::SetVector(0x15, pc::RegisterRomHandler([answers](pc::Registers& r) {
                  ++g_int15_calls;
                  if (r.AH() != 0xC0 || !answers) return;  // ES:BX stay 0000:0000
                  r.ES = 0x9000;
                  r.BX = 0x0010;
                  r.SetCarry(false);
                }));
  // The handler points at 9000:0010. The model is at offset 2 of the table and the submodel at
  // offset 3, hence 0x12 and 0x13.
  pc::Mem().SetByte(0x9000, 0x12, c.table_model);
  pc::Mem().SetByte(0x9000, 0x13, c.submodel);
  EXPECT_EQ(IsPs2Machine(), c.ps2);
  EXPECT_EQ(g_int15_calls > 0, c.int15_called);
}

// Model 0xFC alone does not decide: submodel 4 is a PS/2 and submodel 1 is an AT. The XT case
// offers a PS/2 table, so the test would notice if that table were consulted.
INSTANTIATE_TEST_SUITE_P(
    Machines, IsPs2Test,
    ::testing::Values(Ps2Case{0xFE, true, 0xFA, 0, false, false},  // XT: no BIOS call
                      Ps2Case{0xFC, false, 0, 0, false, true},     // ES:BX left at 0
                      Ps2Case{0xFA, true, 0xFA, 0, true, true},    // model 30
                      Ps2Case{0xFC, true, 0xFC, 4, true, true},    // model 50
                      Ps2Case{0xFC, true, 0xFC, 1, false, true},   // an AT
                      Ps2Case{0xF8, true, 0xF8, 0x80, false, true}));

TEST(PortTable, TheMachineAsBuiltIsAnAt) {
  CommMachine m({});
  EXPECT_FALSE(IsPs2Machine());
}

}  // namespace
}  // namespace kit
