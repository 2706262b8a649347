// The FOSSIL driver: serves a port through a resident FOSSIL communications
// driver on int 14h (AH the function, DX the port's ComNum). The FOSSIL owns
// the buffers, the interrupt handling and the flow control; a FOSSIL port
// keeps no rings (RxBuffered and TxBuffered false, sizes 65535) and takes
// port-table entries 9-36.
#pragma once
#include <cstdint>

#include "comm/com_port.h"

namespace kit {

constexpr uint16_t kFossilSignature = 0x1954;

// Fills every slot except KickTransmitter (slot 11), which it leaves as it
// finds it: nothing calls that slot through the table.
void UseFossilDriver();
// Start-up activation (handed to StartSerialLayer).
void InitFossilDriver();

// The line byte's baud code for a rate (looked up by Baud div 10); -1 when
// the FOSSIL has none for it.
int BaudCode(int32_t Baud);

// The driver's slot procedures (also reachable through PortDriver).
void FossilOpenPortWithLine(ComPort*& P, uint8_t ComNum, int32_t Baud, uint8_t Parity,
                            uint8_t DataBits, uint8_t StopBits, uint16_t RxSize, uint16_t TxSize,
                            uint16_t Options);
void FossilOpenPortAsIs(ComPort*& P, uint8_t ComNum, uint16_t RxSize, uint16_t TxSize);
void FossilClosePort(ComPort*& P);
void FossilSetLineParams(ComPort* P, int32_t Baud, uint8_t Parity, uint8_t DataBits,
                         uint8_t StopBits);
void FossilGetLineParams(ComPort* P, int32_t& Baud, uint8_t& Parity, uint8_t& DataBits,
                         uint8_t& StopBits, bool FromHardware);
void FossilSetModemLines(ComPort* P, bool Dtr, bool Rts);
void FossilGetModemLines(ComPort* P, bool& Dtr, bool& Rts);
void FossilReadChar(ComPort* P, uint8_t& C);
void FossilPeekCharAt(ComPort* P, uint8_t& C, uint16_t Index);
void FossilWriteChar(ComPort* P, uint8_t C);
bool FossilInputWaiting(ComPort* P);
bool FossilOutputRoom(ComPort* P);
void FossilSendLineBreak(ComPort* P);
void FossilResumePort(ComPort* P, bool HookVector);
void FossilSuspendPort(ComPort* P, bool UnhookVector);
void FossilSaveRegisters(ComPort* P, PortSave& Save);
void FossilRestoreRegisters(ComPort* P, const PortSave& Save);
uint8_t FossilReadLineStatus(ComPort* P);
uint8_t FossilReadModemStatus(ComPort* P);
void FossilConfigHardwareFlow(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                              uint16_t Lines);
uint8_t FossilHardwareFlowState(ComPort* P);
void FossilConfigSoftwareFlow(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                              uint16_t Mode);
uint8_t FossilSoftwareFlowState(ComPort* P);
void FossilSetFlowChars(ComPort* P, uint8_t XonChar, uint8_t XoffChar, bool ForceResume);
void FossilBufferCounts(ComPort* P, uint16_t& RxFree, uint16_t& TxFree, uint16_t& RxUsed,
                        uint16_t& TxUsed);
void FossilPurgeBuffers(ComPort* P, bool Input, bool Output);
void FossilSetComAddress(uint8_t ComNum, uint16_t Base, uint8_t Irq, uint8_t Vector);

}  // namespace kit
