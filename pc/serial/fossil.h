// The machine's resident FOSSIL: a communications driver on int 14h (AH the
// function, DX the port, 0 = COM1) loaded when DOORPC_FOSSIL=on. It serves
// COM1..COM8 over the same host lines as the UARTs: from initialise (04h) to
// deinitialise (05h) a port's line is the FOSSIL's and its chip is joined to
// nothing. The line itself queues, paces and encodes what is sent; the
// FOSSIL keeps an input buffer of its own (so its flow control has a level to
// act on) and holds output only while flow control stops it.
//
// Functions: 00h line settings, 01h transmit with wait, 02h receive with
// wait, 03h status, 04h initialise (answers 1954h), 05h deinitialise, 06h
// DTR, 09h purge output, 0Ah purge input, 0Bh transmit without wait, 0Ch
// peek, 0Fh flow control, 1Bh driver information. Status: AH bits 01h input
// waiting, 20h room for output, 40h output empty; AL the modem status
// register's 80h carrier, 40h ring, 20h DSR, 10h CTS.
//
// Without DOORPC_FOSSIL=on int 14h stays a bare IRET: initialise gives AX
// back unchanged, so nothing takes it for a FOSSIL.
#pragma once
#include <cstdint>

namespace pc {

struct MachineSettings;

constexpr uint16_t kFossilSignature = 0x1954;
// Buffer sizes the driver information reports (and holds to).
constexpr uint16_t kFossilRxSize = 4096;
constexpr uint16_t kFossilTxSize = 4096;
// Function 02h on a port with no carrier and nothing waiting: AH = 87h.
constexpr uint8_t kFossilTimedOut = 0x87;

void InstallFossil(const MachineSettings& settings);
void ShutdownFossil();

}  // namespace pc
