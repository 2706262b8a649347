// The UART driver: programs an 8250-family chip through its registers and
// services it with its own interrupt handler. It is the default driver.
#pragma once
#include <cstdint>

#include "comm/com_port.h"

namespace kit {

// Register offsets from the base address.
namespace uart {
constexpr uint16_t kData = 0;  // RBR/THR; divisor low with LCR bit 7
constexpr uint16_t kIer = 1;   // divisor high with LCR bit 7
constexpr uint16_t kIir = 2;   // FCR on write
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScratch = 7;
}  // namespace uart

// UART type codes.
constexpr uint8_t kNoUart = 0, kUart8250B = 1, kUart16450 = 2, kUart16550 = 3, kUart16550A = 4;

// The address tables, indexed by ComNum 0-7 (changed by SetComAddress).
constexpr int kUartPorts = 8;
extern uint16_t ComBaseTable[kUartPorts];
extern uint8_t ComIrqTable[kUartPorts];
extern uint8_t ComVectorTable[kUartPorts];
// COM3/COM4 placement: 0 always PS/2, 1 always standard, 2 by IsPs2Machine
// (initial), anything else leaves the tables alone.
extern uint8_t Com34Placement;

uint8_t UartType(uint16_t Base, bool CheckPresence);
void FifoControl(uint16_t Base, bool Enable, uint8_t Trigger);
bool FifoIsOn(uint16_t Base);

// Fills every slot with this driver's operations.
void UseUartDriver();
// Start-up: the tables as built, the eight interrupt entries, the driver active.
void InitUartDriver();

// The driver's slot procedures (also reachable through PortDriver).
void UartOpenPortWithLine(ComPort*& P, uint8_t ComNum, int32_t Baud, uint8_t Parity,
                          uint8_t DataBits, uint8_t StopBits, uint16_t RxSize, uint16_t TxSize,
                          uint16_t Options);
void UartOpenPortAsIs(ComPort*& P, uint8_t ComNum, uint16_t RxSize, uint16_t TxSize);
void UartClosePort(ComPort*& P);
void UartSetLineParams(ComPort* P, int32_t Baud, uint8_t Parity, uint8_t DataBits,
                       uint8_t StopBits);
void UartGetLineParams(ComPort* P, int32_t& Baud, uint8_t& Parity, uint8_t& DataBits,
                       uint8_t& StopBits, bool FromHardware);
void UartSetModemLines(ComPort* P, bool Dtr, bool Rts);
void UartGetModemLines(ComPort* P, bool& Dtr, bool& Rts);
void UartSendLineBreak(ComPort* P);
void UartResumePort(ComPort* P, bool HookVector);
void UartSuspendPort(ComPort* P, bool UnhookVector);
void UartSaveRegisters(ComPort* P, PortSave& Save);
void UartRestoreRegisters(ComPort* P, const PortSave& Save);
uint8_t UartReadLineStatus(ComPort* P);
uint8_t UartReadModemStatus(ComPort* P);
void UartSetComAddress(uint8_t ComNum, uint16_t Base, uint8_t Irq, uint8_t Vector);

// The run-time half: rings, character operations and flow control.
void UartReadChar(ComPort* P, uint8_t& C);
void UartPeekCharAt(ComPort* P, uint8_t& C, uint16_t Index);
void UartWriteChar(ComPort* P, uint8_t C);
void UartKickTransmitter(ComPort* P);
bool UartInputWaiting(ComPort* P);
bool UartOutputRoom(ComPort* P);
void UartConfigHardwareFlow(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                            uint16_t Lines);
uint8_t UartHardwareFlowState(ComPort* P);
void UartConfigSoftwareFlow(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                            uint16_t Mode);
uint8_t UartSoftwareFlowState(ComPort* P);
void UartSetFlowChars(ComPort* P, uint8_t XonChar, uint8_t XoffChar, bool ForceResume);
void UartBufferCounts(ComPort* P, uint16_t& RxFree, uint16_t& TxFree, uint16_t& RxUsed,
                      uint16_t& TxUsed);
void UartPurgeBuffers(ComPort* P, bool Input, bool Output);

// The interrupt service for one port (run by the interrupt entries).
void ServicePort(ComPort* P);
// The host address of interrupt entry k (1-8) in the ROM.
pc::FarPtr UartEntryPoint(int k);

}  // namespace kit
