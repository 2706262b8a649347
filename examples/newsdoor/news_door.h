// News door: greets the caller, asks whether to show the board's news,
// shows it a page at a time and hands the caller back to the board.
#pragma once

// The door's main routine, run inside the machine with the kit started.
void NewsDoor();
