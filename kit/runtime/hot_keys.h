// The sysop's hot keys: every key typed on the local keyboard while the door
// waits is offered here first. They page the status bar, chat, change the
// caller's time and security level, mark the caller, make noise, show a file
// to the caller, shell to DOS, and end the call in three ways.
#pragma once
#include <cstdint>

namespace kit {

// True when the key was a hot key and has been acted on (the door never sees
// it); false when it goes to the door. Alt-Q, Alt-H and Alt-L do not return.
bool HandleSysopKey(uint8_t& key);
// Plugs HandleSysopKey into the key input; every door's start-up runs it.
void InstallSysopKeys();

// 200 Hz for 5 ms on the local speaker.
void ShortBeep();
// The Alt-T prompt on the bar: the sysop types a file name, the caller is
// shown the file (with the More prompt) when it exists.
void AskAndShowFile();
// Alt-J is the sysop's DOS shell: ShellToDos (kit/runtime/dos_shell.h).

}  // namespace kit
