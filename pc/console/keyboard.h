// The BIOS keyboard: the ring of key words at 0040:001E (head 001A, tail
// 001C), the shift flags at 0040:0017, int 16h, and the reader that turns the
// sysop's terminal (or a script on standard input) into keys.
//
// A terminal reports no key releases, so the modifier bits of the shift flags
// are an approximation: a key that came with Shift, Ctrl or Alt carries them;
// each int 16h peek or read sets the flags to the modifiers of the key it
// sees (so they still hold while the program looks at the key it just read),
// and a peek or read that finds the buffer empty releases them.
//
// The keys of one read of the terminal reach the ring one keystroke at a
// time: the next when a peek or read finds the ring empty, or a keystroke's
// time after the last key or look (see KeyReader).
#pragma once
#include <cstdint>

#include "pc/console/key_decoder.h"

namespace pc {

// Puts a key word at the tail of the ring; a full ring drops it (false).
bool KeyboardBufferPut(uint16_t word, uint8_t shift = 0);
int KeyboardBufferCount();
// The key words in the ring, head first (for tests and tools).
int KeyboardBufferPeekAll(uint16_t* words, int max);

// Installs int 16h and, when `fd` >= 0, reads keys from it.
void InstallKeyboard(int fd);
void ShutdownKeyboard();
// Stops and starts reading the terminal (another program has it meanwhile).
void PauseKeyboard(bool paused);

}  // namespace pc
