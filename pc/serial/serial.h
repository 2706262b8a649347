// The serial side of the machine: the two 8259s, the UARTs of COM1..COM8 and
// the host lines their wires are joined to.
//
// DOORPC_COMn is `wire[,option...]`. Wires: `none`, `fd:N`, `stdio`,
// `tcp:HOST:PORT`, `pty`, `tty:DEVICE`, and `pair` (an in-process far end for
// tests, see ComPeer). Options: `telnet`, `utf8`, `cps=N` (the wire's speed
// in characters a second, which the chip then keeps whatever its divisor),
// `cps=max` (unpaced: the chip sends as fast as it is fed and the host
// takes), and for the chip:
// `uart=MODEL` (8250, 16450, 16550, 16550A or none; DOORPC_UART sets the
// default of every port, itself 16550A), `base=HEX` and `irq=N`.
//
// COM1-COM4 sit at 3F8h, 2F8h, 3E8h, 2E8h with IRQ 4, 3, 4, 3 and always
// have a chip; COM5-COM8 have one only when their wire is set, at 4220h,
// 4228h, 5220h, 5228h, all IRQ 3 (the addresses the kit's driver table
// uses), unless `base=`/`irq=` say otherwise. The board leaves each chip at
// 115200 bps 8N1, with DTR and RTS up on a wired port.
#pragma once
#include <cstdint>

namespace pc {

struct MachineSettings;
class PairPeer;
class SerialLine;
class Uart;

void InstallSerial(const MachineSettings& settings);
void ShutdownSerial();

// COM port `com` (1-8): its chip, its line, the far end of a `pair` line;
// nullptr when there is none.
Uart* ComUart(int com);
SerialLine* ComLine(int com);
PairPeer* ComPeer(int com);
// The FOSSIL serves a port's line itself: while it has taken the line, the
// port's chip is joined to nothing (it sees no carrier and takes no input).
SerialLine* TakeComLine(int com);
void ReturnComLine(int com);
// The machine stood still from serial moment `since` until now (a host
// program had it): what the callers sent meanwhile is taken from the hosts,
// and it reached the chips then (see Uart::StoodStill).
void SerialStoodStill(int64_t since);
// Whether a line uses standard input and output (then the keyboard must not).
bool SerialUsesStdio();

}  // namespace pc
