// The video adapter (modes 3 and 7, 25/43/50 rows, cursor shape and position,
// EGA test) behind int 10h, with video memory at B800:0000 (B000:0000 in mode 7).
#pragma once

namespace pc {

void InstallVideo();
void ShutdownVideo();

}  // namespace pc
