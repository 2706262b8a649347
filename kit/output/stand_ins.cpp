// Interim stand-ins for the board-file reads of board_reads.h; this file goes
// when the board-file readers define them. Without those readers nothing can
// open CONFER.CFG or BBS.DAT, so both answer as for missing files.
#include "kit/core/door_state.h"
#include "kit/output/board_reads.h"

namespace kit {

void LookUpConference(uint8_t n) {
  if (n > 200) return;
  Door().MsgBaseDir = "NODIR";
}

bool ReadCallCounters(int32_t&, uint16_t&) {
  return false;
}

}  // namespace kit
