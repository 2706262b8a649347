// The run-time half of the UART driver: the interrupt service, the rings and
// both flow controls.
#include "comm/uart_driver.h"
#include "comm/uart_io.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"

namespace kit {

using namespace uart;

namespace {

// `end` is one past the last byte. In a ring of 10, offset 9 steps to 10, which equals `end`, and
// becomes 0.
void Advance(uint8_t*& at, uint8_t* start, uint8_t* end) {
  if (++at == end) at = start;
}

// Writes past the ring, straight to the chip. TxIdle is cleared only when a transmit interrupt
// will follow to set it again; without one it would stay 0 and block later output.
void TransmitByte(ComPort* P, uint8_t ch) {
  if (P->TxIntOn) P->TxIdle = 0;
  WaitLineStatus(P->IoBase, kLsrThrEmpty);
  Out(P->IoBase, kData, ch);
}

// Start or continue sending; interrupts are disabled.
void SendNext(ComPort* P) {
  // Sends one byte from the ring if neither flow control forbids it. The transmit interrupt then
  // calls back for the next, so one call starts the whole chain.
  if (P->TxCount == 0) return;
  // The XOR marks lines that differ from their "go" level and the mask keeps the watched ones:
  // status 0x30, expected 0x10, watched 0x30 leaves 0x20, so output is held.
  if ((P->ModemStatus ^ P->HwExpect) & P->HwWatch) {
    P->TxHeld = 1;  // a watched CTS/DSR is not at its "go" level
    return;
  }
  if (P->SwFlowMode & kObeyXoff) {
    // Marks a software hold in advance; it is reset to 0 below once a byte goes out.
    P->TxHeld = 2;
    if (P->PeerXoff) return;
  }
  Out(P->IoBase, kIer, kIerSending);
  // Must be set before TransmitByte, which clears TxIdle only if this is on.
  P->TxIntOn = 1;
  TransmitByte(P, *P->TxTake);
  P->TxHeld = 0;
  --P->TxCount;
  Advance(P->TxTake, P->TxBuf, P->TxEnd);
}

// Flips the lines from their present level, and the same XOR releases them. HwRxHeld guards
// against a second flip, which would undo the hold.
void HoldPeer(ComPort* P) {
  P->McrValue = uint8_t(P->McrValue ^ P->HwRxLines);
  P->HwRxHeld = 1;
  Out(P->IoBase, kMcr, P->McrValue);
}

// One or more received characters (a FIFO is drained in one pass).
void Receive(ComPort* P, uint8_t iir) {
  uint16_t base = P->IoBase;
  for (;;) {
    uint8_t c = In(base, kData);
    P->LastRx = c;
    bool flow_char = false;
    if (P->SwFlowMode & kObeyXoff) {
      if (c == P->XoffChar) {
        P->PeerXoff = 1;
        flow_char = true;
      } else if (c == P->XonChar) {
        P->PeerXoff = 0;
        // Output stopped by the XOFF has no transmit interrupt left to revive it, so it is
        // restarted here.
        if (P->TxCount != 0) SendNext(P);
        flow_char = true;
      }
    }
    if (!flow_char) {
      // The count does not yet include this character: with SwStopAt at 100, the XOFF goes out
      // when the 101st arrives. OurXoff keeps it from being repeated.
      if ((P->SwFlowMode & kSendXoff) && P->RxCount >= P->SwStopAt && !P->OurXoff) {
        P->OurXoff = 1;
        TransmitByte(P, P->XoffChar);
      }
      if (P->HwRxLines != 0 && P->RxCount >= P->HwStopAt && !P->HwRxHeld) HoldPeer(P);
      if (P->RxCount < P->RxSize) {
        *P->RxPut = c;
        ++P->RxCount;
        Advance(P->RxPut, P->RxBuf, P->RxEnd);
      } else {
        if (P->RxLost != 0xFFFF) ++P->RxLost;  // a count that wraps would hide the loss
        return;
      }
    }
    // Both top bits set mean the FIFO is on and may hold more; without it there is one character
    // per interrupt.
    if ((iir & 0xC0) != 0xC0) return;
    uint8_t lsr = In(base, kLsr);
    // Reading LSR clears its error bits in the chip, so they are gathered by OR until UartReadChar
    // reports them.
    P->LineStatus |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

}  // namespace

// Handles sources until IIR bit 0 says none is pending, then ends the interrupt. Runs from the
// interrupt entries.
void ServicePort(ComPort* P) {
  uint16_t base = P->IoBase;
  uint8_t iir = In(base, kIir);
  while (!(iir & 0x01)) {
    // Bits 1-2 select the source. A FIFO timeout, 0x0C, also gives 2 and is handled as received
    // data.
    switch ((iir >> 1) & 3) {
      case 3: {
        uint8_t lsr = In(base, kLsr);
        P->LineStatus |= lsr;
        if (lsr & kLsrBreak) P->BreakSeen = 1;
        break;
      }
      case 2:
        Receive(P, iir);
        break;
      case 1:
        P->TxIdle = 1;
        P->LineStatus |= In(base, kLsr);
        if (P->TxCount != 0 && P->TxHeld == 0) {
          SendNext(P);
        } else {
          // Nothing may be sent now, so the transmit interrupt is switched off. A later SendNext
          // switches it on again.
          Out(base, kIer, kIerActive);
          P->TxIntOn = 0;
        }
        break;
      case 0:
        // Reading MSR clears its change bits, so bits 0, 1 and 3 are carried over from earlier
        // interrupts. The levels are always the new ones.
        P->ModemStatus = uint8_t(In(base, kMsr) | (P->ModemStatus & 0x0B));
        // The change may have been CTS or DSR returning to "go".
        if (P->TxCount != 0) SendNext(P);
        break;
    }
    iir = In(base, kIir);
  }
  // IRQs 8-15 pass through both controllers, so both need the end of interrupt.
  if (P->OptionBits & kOptProtected) Out(0, kPic2Command, kEoi);
  Out(0, kPic1Command, kEoi);
  if (!P->SkipIerKick) {
    // The controller reacts to a rising edge. Dropping IER and restoring it makes a source that is
    // still pending raise the line again.
    uint8_t ier = In(base, kIer);
    Out(base, kIer, 0);
    Out(base, kIer, ier);
  }
}

// An empty ring gives 255 and kErrEmpty. A line error or lost data is reported along with a
// character that is still delivered.
void UartReadChar(ComPort* P, uint8_t& C) {
  CommStatus = 0;
  if (P->RxCount == 0) {
    C = 255;
    ReportPortError(P, kErrEmpty + kReported);
    CommStatus = kErrEmpty;
    return;
  }
  C = *P->RxTake;
  Advance(P->RxTake, P->RxBuf, P->RxEnd);
  --P->RxCount;  // nothing runs between the read and the store here

  uint16_t status = 0;
  {
    pc::InterruptsOff off;
    uint8_t ls = P->LineStatus;
    // Only the first match is reported, but all three flags are cleared. Lost characters wait for
    // a read without a line error.
    if (ls & kLsrOverrun)
      status = kErrOverrun;
    else if (ls & kLsrParity)
      status = kErrParity;
    else if (ls & kLsrFraming)
      status = kErrFraming;
    if (status)
      P->LineStatus = uint8_t(ls & ~(kLsrOverrun | kLsrParity | kLsrFraming));
    else if (P->RxLost > 0) {
      status = kErrLost;
      P->RxLost = 0;
    }
  }
  if (status) ReportPortError(P, uint16_t(status + kReported));

  // Released only below HwResumeAt, so the line does not flip at every character: with stop 900
  // and resume 300, it changes at 299.
  if (P->HwRxLines != 0 && P->HwRxHeld && P->RxCount < P->HwResumeAt) {
    pc::InterruptsOff off;
    P->McrValue = uint8_t(P->McrValue ^ P->HwRxLines);
    Out(P->IoBase, kMcr, P->McrValue);
    P->HwRxHeld = 0;
  }
  if (P->SwFlowMode != 0 && P->OurXoff && P->RxCount < P->SwResumeAt) {
    pc::InterruptsOff off;  // the XON must not race the transmit chain for the register
    P->OurXoff = 0;
    TransmitByte(P, P->XonChar);
  }
}

// Index counts from 1, the next character to be read; nothing is removed.
void UartPeekCharAt(ComPort* P, uint8_t& C, uint16_t Index) {
  CommStatus = 0;
  if (Index == 0 || P->RxCount < Index) {
    C = 255;
    ReportPortError(P, kErrEmpty + kReported);
    CommStatus = kErrEmpty;
    return;
  }
  size_t at = size_t(P->RxTake - P->RxBuf) + (Index - 1);
  // Wraps round the ring: size 10, take offset 8 and Index 4 give 11, which becomes 1.
  if (at >= P->RxSize) at -= P->RxSize;
  C = P->RxBuf[at];
}

// Queues the character, or writes straight to the chip when unbuffered. With no room it is dropped
// and reported, never waited for.
void UartWriteChar(ComPort* P, uint8_t C) {
  CommStatus = 0;
  if (P->TxBuffered) {
    if (P->TxCount < P->TxSize) {
      pc::InterruptsOff off;
      *P->TxPut = C;
      ++P->TxCount;
      Advance(P->TxPut, P->TxBuf, P->TxEnd);
      // If a byte is already on its way, its transmit interrupt will pick this one up.
      if (P->TxIdle) UartKickTransmitter(P);  // (interrupts are off: it stays so)
    } else {
      ReportPortError(P, kErrLost + kReported);
    }
    return;
  }
  if (In(P->IoBase, kLsr) & kLsrThrEmpty)
    Out(P->IoBase, kData, C);
  else
    ReportPortError(P, kErrLost + kReported);
}

void UartKickTransmitter(ComPort* P) {
  pc::InterruptsOff off;
  if (P->TxIdle) SendNext(P);
}

bool UartInputWaiting(ComPort* P) {
  // A safe point: a loop that polls here lets the interrupt service fill the ring.
  pc::SafePoint();
  return P->RxCount > 0;
}

bool UartOutputRoom(ComPort* P) {
  if (!P->TxBuffered) return In(P->IoBase, kLsr) & kLsrThrEmpty;
  pc::SafePoint();  // lets the transmit chain drain the ring while the caller polls
  return P->TxCount < P->TxSize;
}

void UartBufferCounts(ComPort* P, uint16_t& RxFree, uint16_t& TxFree, uint16_t& RxUsed,
                      uint16_t& TxUsed) {
  // Keeps the interrupt service from changing the counts midway, so free and used add up to the
  // size.
  pc::InterruptsOff off;
  RxFree = uint16_t(P->RxSize - P->RxCount);
  TxFree = uint16_t(P->TxSize - P->TxCount);
  RxUsed = P->RxCount;
  TxUsed = P->TxCount;
}

void UartPurgeBuffers(ComPort* P, bool Input, bool Output) {
  if (Input) {
    {
      pc::InterruptsOff off;
      P->RxTake = P->RxPut;
      P->RxCount = 0;
    }
    // UartReadChar normally lets the peer go as the ring drains. An emptied ring gives it nothing
    // to read, so the hold must end here.
    if (P->HwRxHeld) {
      P->HwRxHeld = 0;
      if (P->HwRxLines & kHoldWithDtr)
        UartSetModemLines(P, P->HwRxLevel & kMcrDtr, P->McrValue & kMcrRts);
      if (P->HwRxLines & kHoldWithRts)
        UartSetModemLines(P, P->McrValue & kMcrDtr, P->HwRxLevel & kMcrRts);
    }
    if (P->SwFlowMode != 0 && P->OurXoff) {
      P->OurXoff = 0;
      UartWriteChar(P, P->XonChar);
    }
  }
  if (Output) {
    // A byte already in the chip is still sent; its interrupt then finds the ring empty and
    // switches itself off.
    pc::InterruptsOff off;
    P->TxTake = P->TxPut;
    P->TxCount = 0;
  }
}

namespace {

// Ends a hold of the peer and of our output that a new flow setting would
// otherwise leave in place for good.
void ReleaseHardwareHolds(ComPort* P) {
  pc::InterruptsOff off;
  if (P->HwRxHeld) {
    P->McrValue = uint8_t(P->McrValue ^ P->HwRxLines);
    Out(P->IoBase, kMcr, P->McrValue);
    P->HwRxHeld = 0;
  }
}

void RestartHeldOutput(ComPort* P) {
  pc::InterruptsOff off;
  if (P->TxHeld != 0 && P->TxCount != 0 && P->TxIdle) SendNext(P);
}

}  // namespace

void UartConfigHardwareFlow(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                            uint16_t Lines) {
  CommStatus = 0;
  if (!Enable) {
    // Must come before HwRxLines is cleared, since the release flips exactly those lines.
    ReleaseHardwareHolds(P);
    P->HwRxLines = 0;
    P->HwWatch = 0;
    // Comes after HwWatch is cleared, or SendNext would see the same hold again.
    RestartHeldOutput(P);
    return;
  }
  if (Lines == 0) {
    ReportPortError(P, kErrRequest + kReported);
    return;
  }
  // The limits matter only when a receive line is used. ResumeAt may not lie above StopAt, or the
  // peer would be let go while still over the limit.
  if ((Lines & (kHoldWithDtr | kHoldWithRts)) &&
      (!RangeOk(StopAt, 10, P->RxSize) || !RangeOk(ResumeAt, 10, StopAt))) {
    ReportPortError(P, kErrRange + kReported);
    return;
  }
  ReleaseHardwareHolds(P);
  pc::InterruptsOff off;
  P->HwExpect = 0;
  P->HwWatch = 0;
  if (Lines & kObeyDsr) {
    P->HwWatch |= kMsrDsr;
    if (!(Lines & kDsrGoLow)) P->HwExpect |= kMsrDsr;
  }
  if (Lines & kObeyCts) {
    P->HwWatch |= kMsrCts;
    if (!(Lines & kCtsGoLow)) P->HwExpect |= kMsrCts;
  }
  P->HwRxLevel = 0;
  P->HwRxLines = 0;
  if (Lines & kHoldWithDtr) {
    // HwRxLines says which lines a hold flips; HwRxLevel keeps their "go" level, which
    // UartPurgeBuffers restores.
    P->HwRxLines |= kMcrDtr;
    if (!(Lines & kDtrInverted)) P->HwRxLevel |= kMcrDtr;
  }
  if (Lines & kHoldWithRts) {
    P->HwRxLines |= kMcrRts;
    if (!(Lines & kRtsInverted)) P->HwRxLevel |= kMcrRts;
  }
  P->HwStopAt = StopAt;
  P->HwResumeAt = ResumeAt;
}

// TxHeld is 1 for a hardware hold and 2 for a software one, so only 1 counts here.
uint8_t UartHardwareFlowState(ComPort* P) {
  if (P->HwRxLines == 0 && P->HwWatch == 0) return kFlowOff;
  if (P->HwRxHeld && P->TxHeld == 1) return kFlowBothHeld;
  if (P->TxHeld == 1) return kFlowOutputHeld;
  if (P->HwRxHeld) return kFlowPeerHeld;
  return kFlowIdle;
}

void UartConfigSoftwareFlow(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                            uint16_t Mode) {
  CommStatus = 0;
  if (Enable && (Mode & kSendXoff) &&
      (!RangeOk(StopAt, 10, P->RxSize) || !RangeOk(ResumeAt, 10, StopAt))) {
    ReportPortError(P, kErrRange + kReported);
    return;
  }
  {
    // A peer we stopped is let go before the setting changes, or it would
    // wait for an XON that never comes.
    pc::InterruptsOff off;
    if (P->SwFlowMode != 0 && P->OurXoff) {
      P->OurXoff = 0;
      TransmitByte(P, P->XonChar);
    }
  }
  if (!Enable) {
    P->SwFlowMode = 0;
    // Cleared before the restart, so an XOFF from the peer no longer stands once the mode is off.
    P->PeerXoff = 0;
    RestartHeldOutput(P);
    return;
  }
  P->SwFlowMode = uint8_t(Mode);
  P->SwStopAt = StopAt;
  P->SwResumeAt = ResumeAt;
  P->PeerXoff = 0;
  P->OurXoff = 0;
  RestartHeldOutput(P);
}

// Goes by the XOFF flags, not TxHeld, so a stopped peer or output shows even when nothing is
// queued.
uint8_t UartSoftwareFlowState(ComPort* P) {
  if (P->SwFlowMode == 0) return kFlowOff;
  if (P->OurXoff && P->PeerXoff) return kFlowBothHeld;
  if (P->OurXoff) return kFlowPeerHeld;
  if (P->PeerXoff) return kFlowOutputHeld;
  return kFlowIdle;
}

void UartSetFlowChars(ComPort* P, uint8_t XonChar, uint8_t XoffChar, bool ForceResume) {
  if (ForceResume && P->PeerXoff) {
    pc::InterruptsOff off;
    P->PeerXoff = 0;
    if (P->TxCount > 0) UartKickTransmitter(P);
  }
  // Equal characters are ignored: Receive tests for XOFF first, so the XON would never be
  // recognised and output would stay stopped.
  if (XonChar != XoffChar) {
    P->XonChar = XonChar;
    P->XoffChar = XoffChar;
  }
}

}  // namespace kit
