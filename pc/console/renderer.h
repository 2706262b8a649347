// The renderer: draws the text screen in video memory on the sysop's terminal
// as CP437 glyphs in UTF-8 with the 16 PC colours, only the cells that
// changed, at most 60 frames a second. The attribute's bit 7 is drawn as
// blinking (SGR 5), as the adapter shows it after a mode set, and bright
// foregrounds as the bright colours 90..97. A terminal smaller than the
// screen shows the part that holds the cursor, above a note on its last row
// that says which part it is; the rows above the console's text window (a
// status bar) stay in view, and only the rest follows the cursor.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

constexpr int64_t kFrameIntervalNs = 1'000'000'000 / 60;

void InstallRenderer(int out_fd);
// Draws the last frame and stops.
void ShutdownRenderer();
// Pausing draws the frame and stops; resuming redraws the whole screen.
void PauseRenderer(bool paused);
// Draws what changed now, the frame rate aside; false without a renderer.
bool RenderFrame();

// The SGR sequence the renderer uses for an attribute (mode 7 when `mono`).
std::string AttributeSgr(uint8_t attr, bool mono);

}  // namespace pc
