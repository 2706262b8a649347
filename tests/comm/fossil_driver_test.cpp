// The kit's FOSSIL driver through the driver slots and the port operations,
// served by the machine's resident FOSSIL over the in-process line.
#include "comm/fossil_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/com_port.h"
#include "comm_machine.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"
#include "pc/dos/memory.h"
#include "pc/serial/fossil.h"
#include "pc/serial/uart.h"

namespace kit {
namespace {
using testing::CommMachine;

// Boots a machine with the given COM1 setting, with or without a resident FOSSIL, and then puts
// the FOSSIL driver in the slots. The caller must hold the result while it uses ports, because the
// destructor closes them and shuts the machine down.
std::unique_ptr<CommMachine> FossilMachine(std::string com1 = "pair", bool fossil = true) {
  std::vector<std::string> env{"DOORPC_COM1=" + com1};
  if (fossil) env.push_back("DOORPC_FOSSIL=on");
  auto m = std::make_unique<CommMachine>(env);
  UseFossilDriver();
  return m;
}

// The hook is a plain function that captures nothing, so its count lives here; a test sets it to 0
// before use.
int g_hook_calls = 0;
void CountingHook(void*, uint16_t&) {
  ++g_hook_calls;
}

// Gives each test a fresh machine with one port open on COM1. There is no TearDown: destroying the
// machine closes whatever ports are still open.
struct FossilDriverTest : ::testing::Test {
  void SetUp() override {
    machine = FossilMachine();
    PortDriver.OpenPortAsIs(p, 0, 1000, 1000);
    ASSERT_EQ(CommStatus, 0);
    ASSERT_NE(p, nullptr);
  }
  pc::PairPeer& peer() { return CommMachine::Peer(); }
  std::unique_ptr<CommMachine> machine;
  ComPort* p = nullptr;
};

TEST(FossilDriverOpen, WithoutAResidentFossilTheOpenFailsWith2950AndLeavesThePointer) {
  auto m = FossilMachine("pair", false);
  // A pointer that is not null at the start shows that the failed open neither clears nor replaces
  // it.
  ComPort sentinel{};
  ComPort* p = &sentinel;
  PortDriver.OpenPortAsIs(p, 0, 1000, 1000);
  EXPECT_EQ(CommStatus, kErrNoFossil);
  EXPECT_EQ(p, &sentinel);
  for (int k = 9; k <= kPortTableSize; ++k) EXPECT_EQ(PortTable[k], nullptr);
}

TEST_F(FossilDriverTest, AnOpenPortMirrorsTheFossilAndTakesEntryNine) {
  EXPECT_EQ(p->TableSlot, 9);
  EXPECT_EQ(PortTable[9], p);
  // This default has 0x2000 (waiting transmit) and 0x8000 (one queued byte counts as none) set and
  // 0x4000 (exact counts) clear. Tests that need other behaviour switch these bits first.
  EXPECT_EQ(p->OptionBits, 0xA077);
  EXPECT_EQ(p->RxBuffered, 0);
  EXPECT_EQ(p->TxBuffered, 0);
  EXPECT_EQ(p->RxSize, 0xFFFF);
  EXPECT_EQ(p->TxSize, 0xFFFF);
  EXPECT_EQ(p->TxIdle, 1);
  EXPECT_EQ(p->XonChar, 0x11);
  EXPECT_EQ(p->XoffChar, 0x13);
  EXPECT_EQ(p->CloseProc, FossilClosePort);
  // The machine's FOSSIL starts at 38400 8N1; the word format is never read.
  EXPECT_EQ(p->Baud, 38400);
  EXPECT_EQ(p->Parity, 0);
  EXPECT_EQ(p->DataBits, 8);
  EXPECT_EQ(p->StopBits, 1);
}

TEST_F(FossilDriverTest, EntriesNineToThirtySixAndNoMore) {
  std::vector<ComPort*> more;
  // The fixture's port already holds entry 9, so the loop starts at 10 and fills the rest, all on
  // the same COM port.
  for (int k = 10; k <= kPortTableSize; ++k) {
    ComPort* q = nullptr;
    PortDriver.OpenPortAsIs(q, 0, 1000, 1000);
    ASSERT_EQ(CommStatus, 0);
    EXPECT_EQ(q->TableSlot, k);
    more.push_back(q);
  }
  // Measured with the table full, so that equal values afterwards show the refused open gave back
  // any memory it took.
  size_t before = pc::MemAvail();
  ComPort* extra = nullptr;
  PortDriver.OpenPortAsIs(extra, 0, 1000, 1000);
  EXPECT_EQ(CommStatus, kErrNoEntry);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(pc::MemAvail(), before) << "the failed open keeps nothing";
  // This call takes no pointers, so it cannot clear the test's own copies; p and the entries of
  // `more` must not be used after it.
  CloseAllPorts();
  for (int k = 1; k <= kPortTableSize; ++k) EXPECT_EQ(PortTable[k], nullptr);
}

TEST_F(FossilDriverTest, CloseFreesTheRecordGivesTheLineBackAndKeepsDtr) {
  size_t before = pc::MemAvail();
  PortDriver.ClosePort(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortTable[9], nullptr);
  EXPECT_GT(pc::MemAvail(), before);
  EXPECT_TRUE(peer().Dtr());
  EXPECT_EQ(peer().HangUps(), 0);
  peer().Send("u");
  // 5 ms is ample for one character at 38400 baud, which takes about 0.26 ms. Bit 0 of the line
  // status register, at base + 5, then says that the chip itself received it.
  CommMachine::Pass(5'000'000);
  EXPECT_TRUE(pc::ComUart(1)->In(0x3F8 + 5) & 0x01) << "the chip has its line again";
}

TEST_F(FossilDriverTest, LineSettings) {
  struct Case {
    int32_t baud;
    uint8_t parity, data, stop;
    uint16_t status;
    uint32_t divisor;  // on the wire, when accepted
    uint8_t lcr;
  };
  // The divisor is 115200 / rate, so 9600 gives 12. 305 goes out as 384, which is really 300 baud,
  // yet the port still reports 305. In the LCR value, 0x1B is 8 data bits (0x03) with even parity
  // (0x18), 0x0A is 7 data bits (0x02) with odd parity (0x08), and 0x07 is 8 data bits with two
  // stop bits (0x04).
  const Case cases[] = {
      {9600, 0, 8, 1, 0, 12, 0x03},
      {305, 0, 8, 1, 0, 384, 0x03},
      {2400, 2, 8, 1, 0, 48, 0x1B},
      {2400, 1, 7, 1, 0, 48, 0x0A},
      {19200, 0, 8, 2, 0, 6, 0x07},
      {57600, 0, 8, 1, kErrBaud, 0, 0},
      {115200, 0, 8, 1, kErrBaud, 0, 0},
      {2400, 3, 8, 1, kErrFossilParity, 0, 0},
      {2400, 4, 8, 1, kErrFossilParity, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts every case from 38400 (divisor 3), so that a refused setting can be told from one
    // that reached the line.
    PortDriver.SetLineParams(p, 38400, 0, 8, 1);
    PortDriver.SetLineParams(p, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(CommStatus, c.status) << c.baud << " " << int(c.parity);
    if (c.status != 0) {
      EXPECT_EQ(p->Baud, 38400) << "a refused setting changes nothing";
      EXPECT_EQ(peer().Divisor(), 3u);
      continue;
    }
    EXPECT_EQ(peer().Divisor(), c.divisor) << c.baud;
    EXPECT_EQ(peer().Lcr(), c.lcr) << c.baud;
    int32_t baud = 0;
    // Parity starts at 9, which no case uses, so an expected 0 must have been written by the call.
    uint8_t parity = 9, data = 0, stop = 0;
    PortDriver.GetLineParams(p, baud, parity, data, stop, false);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(stop, c.stop);
  }
  // Baud 0 keeps the rate.
  PortDriver.SetLineParams(p, 1200, 0, 8, 1);
  // The rate stays at 1200 (115200 / 96 = 1200) while the word format does change: 0x1A is 7 data
  // bits with even parity.
  PortDriver.SetLineParams(p, 0, 2, 7, 1);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(peer().Divisor(), 96u);
  EXPECT_EQ(peer().Lcr(), 0x1A);
  int32_t baud = 0;
  uint8_t parity = 0, data = 0, stop = 0;
  PortDriver.GetLineParams(p, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 1200) << "read back from the FOSSIL";
}

TEST_F(FossilDriverTest, AFossilThatIgnoresTheLineFunctionIsReportedWith8900) {
  // A FOSSIL without function 00h: the call comes back as it went.
  pc::FarPtr resident = pc::GetVector(0x14);
  // Passes every other function on to the resident handler, so only the line setting goes
  // unanswered and the port stays usable.
  pc::SetVector(0x14, pc::RegisterRomHandler([resident](pc::Registers& r) {
                  if (r.AH() != 0x00) pc::CallFar(resident, r);
                }));
  PortDriver.SetLineParams(p, 9600, 0, 8, 1);
  EXPECT_EQ(CommStatus, kErrFossilLine);
  EXPECT_EQ(p->Baud, 38400);
}

TEST_F(FossilDriverTest, OpenWithLineSetsTheLineAndTheCallersOptions) {
  ComPort* q = nullptr;
  PortDriver.OpenPortWithLine(q, 0, 2400, 2, 7, 1, 100, 100, 0x1003);
  ASSERT_EQ(CommStatus, 0);
  // The option word is replaced, not merged: the default's 0x2000 and 0x8000 are gone. Only 0x1000
  // is exempt, and it stays clear although the caller asked for it.
  EXPECT_EQ(q->OptionBits, 0x0003) << "0x1000 keeps its value";
  EXPECT_EQ(peer().Divisor(), 48u);
  PortDriver.ClosePort(q);

  size_t before = pc::MemAvail();
  // The rate is refused as part of an open, so the pointer, table entry 10 and the memory must all
  // end up as they were before the call.
  PortDriver.OpenPortWithLine(q, 0, 57600, 0, 8, 1, 100, 100, kDefaultOptions);
  EXPECT_EQ(CommStatus, kErrBaud);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(PortTable[10], nullptr);
  EXPECT_EQ(pc::MemAvail(), before);
}

TEST_F(FossilDriverTest, CharactersBothWaysWithAndWithoutTheWaitingTransmit) {
  PortDriver.WriteChar(p, 'w');  // 0x2000: transmit with wait
  EXPECT_EQ(CommStatus, 0);
  EXPECT_TRUE(p->ModemStatus & kMsrCarrier) << "the status came back with it";
  OptionsOff(p, kOptFossilWait);
  PortDriver.WriteChar(p, 'n');
  EXPECT_EQ(CommStatus, 0);
  // The pump round lets the machine move queued characters onto the line; the peer is looked at
  // only after it.
  pc::Pump(0);
  EXPECT_EQ(peer().Take(), "wn");

  uint8_t c = 0;
  EXPECT_FALSE(PortDriver.InputWaiting(p));
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(CommStatus, kErrEmpty + kReported);
  PortDriver.PeekCharAt(p, c, 1);
  EXPECT_EQ(CommStatus, kErrEmpty + kReported);

  peer().Send("xy");
  EXPECT_TRUE(PortDriver.InputWaiting(p));
  PortDriver.PeekCharAt(p, c, 1);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(c, 'x');
  // Two characters are waiting, yet position 2 is refused: this driver can look only at the next
  // one, and it sets the result to 255.
  PortDriver.PeekCharAt(p, c, 2);
  EXPECT_EQ(CommStatus, kErrRequest + kReported);
  EXPECT_EQ(c, 255);
  // Still 2, because the peeks above removed nothing.
  EXPECT_EQ(InputCount(p), 2);
  ReadCharWait(p, c, 18);
  EXPECT_EQ(c, 'x');
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(CommStatus, 0);
}

TEST_F(FossilDriverTest, LineReadsTakeOneCharacterAtATime) {
  struct Case {
    bool keep_terminator;
    const char* line;
  };
  for (Case c : {Case{true, "AT\r"}, Case{false, "AT"}}) {
    if (c.keep_terminator) {
      OptionsOn(p, kOptKeepTerm);
    } else {
      OptionsOff(p, kOptKeepTerm);
    }
    // The read must stop right after the CR. Had it taken a larger block, some of the four
    // characters of "rest" would be gone from the FOSSIL's count below.
    peer().Send("AT\rrest");
    Text line;
    ReadLineWait(p, line, 0, CharSet::Of("\r"), 18);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(std::string(line.View()), c.line);
    EXPECT_EQ(InputCount(p), 4) << "the rest stays with the FOSSIL";
    // Empties the input so that the next case does not begin with this one's "rest".
    PurgeInput(p);
  }
}

TEST(FossilDriverPaced, TransmitWithoutWaitIntoAFullBufferReports2921) {
  // At 10 characters a second the line drains far more slowly than the loop writes, so the
  // transmit buffer really fills.
  auto m = FossilMachine("pair,cps=10");
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 0, 1000, 1000);
  ASSERT_EQ(CommStatus, 0);
  OptionsOff(p, kOptFossilWait);
  int sent = 0;
  // The limit of 50 past the buffer size ends the loop even if OutputRoom keeps answering true;
  // the check below then fails instead of the test hanging.
  while (sent < pc::kFossilTxSize + 50 && PortDriver.OutputRoom(p)) {
    PortDriver.WriteChar(p, 'x');
    ASSERT_EQ(CommStatus, 0);
    ++sent;
  }
  EXPECT_LT(sent, pc::kFossilTxSize + 50) << "OutputRoom must end";
  // With the waiting transmit off, a full buffer must be reported as a lost character instead of
  // holding up the caller.
  PortDriver.WriteChar(p, 'y');
  EXPECT_EQ(CommStatus, kErrLost + kReported);
}

// The free output space by the option bits, on a paced line holding `queued`
// characters of the FOSSIL's 4096.
TEST(FossilDriverPaced, BufferCountsByOptionBits) {
  struct Case {
    uint16_t options;
    int queued;
    uint16_t tx_free, tx_used;
  };
  // Without 0x4000 the free space is only a yes or no: 0xFFFF above 90 percent, otherwise 0. 368
  // queued leaves 4096 - 368 = 3728, and 372800 / 4096 is 91 in whole numbers; 369 leaves 3727,
  // and 372700 / 4096 is 90. These two cases hold the limit from both sides.
  const Case cases[] = {
      {0x0000, 368, 0xFFFF, 368},  // 3728 free: 91 percent (in whole percent)
      {0x0000, 369, 0, 369},       // 3727 free: 90 percent, not more
      {0x4000, 369, 3727, 369},    // exact
      {0xC000, 1, 4096, 0},        // one byte counts as empty
      {0x8000, 1, 0xFFFF, 0},     {0x4000, 1, 4095, 1},
  };
  for (const Case& c : cases) {
    auto m = FossilMachine("pair,cps=1");
    ComPort* p = nullptr;
    PortDriver.OpenPortAsIs(p, 0, 1000, 1000);
    ASSERT_EQ(CommStatus, 0);
    // Clears the default's 0x2000 and 0x8000 so that filling the buffer does not wait; the case's
    // own bits are set only once it holds `queued` characters.
    OptionsOff(p, 0xE000);
    // The first character leaves at once: one more makes `queued`.
    for (int i = 0; i <= c.queued; ++i) PortDriver.WriteChar(p, 'x');
    pc::Pump(0);
    OptionsOn(p, c.options);
    CommMachine::Peer().Send("abc");
    uint16_t rx_free = 0, tx_free = 0, rx_used = 0, tx_used = 0;
    PortDriver.BufferCounts(p, rx_free, tx_free, rx_used, tx_used);
    EXPECT_EQ(tx_free, c.tx_free) << c.options << " " << c.queued;
    EXPECT_EQ(tx_used, c.tx_used) << c.options << " " << c.queued;
    // The receive counts are exact in every case, whichever option bits are set.
    EXPECT_EQ(rx_used, 3);
    EXPECT_EQ(rx_free, pc::kFossilRxSize - 3);
  }
}

TEST_F(FossilDriverTest, ModemLinesCarrierAndPurges) {
  EXPECT_TRUE(CarrierPresent(p));
  bool dtr = false, rts = false;
  PortDriver.GetModemLines(p, dtr, rts);
  // The call is reported as unsupported but still fills in both lines as on, so a caller that
  // ignores the status gets usable values.
  EXPECT_EQ(CommStatus, kErrFossilUnsupp + kReported);
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);

  peer().Send("junk");
  PurgeInput(p);
  EXPECT_FALSE(PortDriver.InputWaiting(p));

  DriveDtr(p, true);
  DriveRts(p, false);
  // The record drops its RTS bit, while the peer still sees RTS on: the driver only notes the
  // request.
  EXPECT_EQ(p->McrValue, kMcrDtr);
  EXPECT_TRUE(peer().Rts()) << "RTS belongs to the FOSSIL";
  // Dropping DTR makes the peer hang up, which is why the carrier is gone at the end.
  DriveDtr(p, false);
  EXPECT_EQ(p->McrValue, 0);
  EXPECT_EQ(peer().HangUps(), 1);
  EXPECT_FALSE(CarrierPresent(p));
}

TEST_F(FossilDriverTest, UnsupportedOperationsAnswer18911AndOnlyTheAddressSkipsTheHook) {
  p->ErrorHook = CountingHook;
  g_hook_calls = 0;
  PortDriver.SendLineBreak(p);
  EXPECT_EQ(CommStatus, 18911);
  PortDriver.SetFlowChars(p, 1, 2, true);
  EXPECT_EQ(CommStatus, 18911);
  EXPECT_EQ(g_hook_calls, 2);
  // This operation is given no port record, so there is no hook it could call, and the count stays
  // at 2.
  PortDriver.SetComAddress(0, 0x3F8, 4, 0x0C);
  EXPECT_EQ(CommStatus, 18911);
  EXPECT_EQ(g_hook_calls, 2);
}

TEST_F(FossilDriverTest, FlowControlSettingsCombineInTheFossil) {
  // Holding the caller with RTS alone is refused, and the state read next shows that nothing was
  // switched on.
  PortDriver.ConfigHardwareFlow(p, true, 4000, 500, kHoldWithRts);
  EXPECT_EQ(CommStatus, kErrRequest) << "RTS without CTS";
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowOff);

  HardwareFlowOn(p, 4000, 500, 0x0A);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowIdle);
  PortDriver.ConfigSoftwareFlow(p, true, 0, 0, kObeyXoff);
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowIdle);

  // Both hold our output now: XOFF from the caller ...
  peer().Send("\x13");
  PortDriver.WriteChar(p, 'a');
  pc::Pump(0);
  EXPECT_EQ(peer().Take(), "");
  peer().Send("\x11");
  // Called for its effect, not its answer: the driver polls the FOSSIL after the XON, before the
  // held 'a' is expected on the line.
  PortDriver.InputWaiting(p);
  pc::Pump(0);
  EXPECT_EQ(peer().Take(), "a");
  // ... and CTS; switching the software side off keeps the hardware side.
  PortDriver.ConfigSoftwareFlow(p, false, 0, 0, 0);
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowOff);
  // Only the hardware side can hold 'b' now, so an empty line proves it outlived switching the
  // software side off.
  peer().SetCts(false);
  PortDriver.WriteChar(p, 'b');
  pc::Pump(0);
  EXPECT_EQ(peer().Take(), "");
  peer().SetCts(true);
  PortDriver.InputWaiting(p);
  pc::Pump(0);
  EXPECT_EQ(peer().Take(), "b");
  peer().Send("\x13");
  EXPECT_TRUE(PortDriver.InputWaiting(p)) << "XOFF is input again";
}

TEST_F(FossilDriverTest, ShellAndDrainOperationsReturnAtOnce) {
  PortSave save{};
  // Goes through the whole sequence around a shell; the 'z' that follows shows that the port was
  // left working.
  PortDriver.SaveRegisters(p, save);
  PortDriver.SuspendPort(p, true);
  PortDriver.ResumePort(p, true);
  PortDriver.RestoreRegisters(p, save);
  EXPECT_EQ(CommStatus, 0);
  PortDriver.WriteChar(p, 'z');
  DrainOutput(p, 182);
  EXPECT_EQ(CommStatus, 0);
  // The character is with the FOSSIL, not in the record, so DrainOutput has nothing of the kit's
  // own to wait for.
  EXPECT_EQ(p->TxCount, 0);
  pc::Pump(0);
  EXPECT_EQ(peer().Take(), "z") << "the port still works after the shell";
}

// Serves only as a recognisable address for the slot; the test compares it and does not run it.
void MarkerKick(ComPort*) {}

TEST(FossilDriverSlots, ActivationFillsEverySlotButTheKick) {
  auto m = FossilMachine();
  PortDriver.KickTransmitter = MarkerKick;
  // FossilMachine has activated the driver once already. This second activation must leave the
  // marker in place while it fills the slots checked below.
  UseFossilDriver();
  EXPECT_EQ(PortDriver.KickTransmitter, MarkerKick);
  EXPECT_EQ(PortDriver.OpenPortAsIs, FossilOpenPortAsIs);
  EXPECT_EQ(PortDriver.SetComAddress, FossilSetComAddress);
  // Error reporting uses the common procedure and not one of the driver's own.
  EXPECT_EQ(PortDriver.ReportPortError, ReportPortError);
}

}  // namespace
}  // namespace kit
