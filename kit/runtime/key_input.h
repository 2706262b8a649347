// Key input and call supervision: the kit's one way of getting a key (local
// keyboard or caller), with carrier, inactivity and time-limit watch while it
// waits; the lowest output step (one character to the caller); the buffer
// flushes; and EndCall, which hangs up and ends the program.
#pragma once
#include <cstdint>

namespace kit {

// Kit key codes: every key is one byte. Local extended keys are folded from
// their scan codes (FoldScanCode); the caller's ANSI cursor keys map to the same.
namespace key {
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kF1 = 0xBB;
constexpr uint8_t kF10 = 0xC4;
constexpr uint8_t kHome = 0xC7;
constexpr uint8_t kUp = 0xC8;
constexpr uint8_t kPgUp = 0xC9;
constexpr uint8_t kLeft = 0xCB;
constexpr uint8_t kRight = 0xCD;
constexpr uint8_t kEnd = 0xCF;
constexpr uint8_t kDown = 0xD0;
constexpr uint8_t kPgDn = 0xD1;
constexpr uint8_t kIns = 0xD2;
constexpr uint8_t kDel = 0xD3;
constexpr uint8_t kAltQ = 0x90;
constexpr uint8_t kAltT = 0x94;
constexpr uint8_t kAltS = 0x9F;
constexpr uint8_t kAltG = 0xA2;
constexpr uint8_t kAltH = 0xA3;
constexpr uint8_t kAltJ = 0xA4;
constexpr uint8_t kAltL = 0xA6;
constexpr uint8_t kAltC = 0xAE;
constexpr uint8_t kAltZ = 0xAC;
}  // namespace key

// The sysop hot-key handler: true when the key was a hot key and has been
// acted on (the door never sees it). It may change the key.
using SysopKeyHandler = bool (*)(uint8_t& key);
// Plugs the handler in; nil (the start) consumes no key.
void SetSysopKeyHandler(SysopKeyHandler handler);

// The door's key read: one key after full supervision, the caller's cursor
// sequences translated.
uint8_t GetKey();
// One raw key with supervision; sets KeyFromCaller.
uint8_t WaitKey();
// One key from the local keyboard, extended keys folded; waits for it.
uint8_t ReadLocalKey();
// One byte from the local keyboard as the BIOS gives it, nothing folded: an
// extended key arrives as a 0 and, at the next read, its scan code. Waits.
uint8_t ReadRawLocalKey();
// A local key is waiting, or (unless LocalMode) the port has input.
bool KeyWaiting();
// One character from the port (only when one is waiting); a read error
// empties the port's input.
uint8_t ReadRemoteChar();
// One character to the caller, once the port has room for it.
void SendChar(uint8_t c);
// Gives the time slice away: to the DPMI host, or to a task switcher when no
// host takes it.
void ReleaseTimeSlice();
// Discards local type-ahead and (unless LocalMode) the port's input.
void FlushInput();
// Discards output still queued for the caller (unless LocalMode).
void FlushOutput();
void FlushAll();
// Waits (a bounded time) until what was sent has left the chip, unless the
// caller is gone: the last words of a call before it ends.
void LetOutputReachTheCaller();
// Hangs up by DTR (unless LocalMode) and ends the program with exit code 0.
[[noreturn]] void EndCall();

// The folding of a local extended key's scan code into a kit key code.
uint8_t FoldScanCode(uint8_t scan);
// Discards the keys waiting in the BIOS keyboard buffer.
void EmptyTypeAhead();

// Start-up of the kit's own flags: the two-minute warning may be shown again.
void KeyInputStartup();

}  // namespace kit
