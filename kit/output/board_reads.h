// The two board-file reads that macros make on demand. Interim: they belong
// to the board-file readers (kit/core/board_files.h), which declare them with
// these same signatures; until those land, stand_ins.cpp answers as the
// readers do when the files are missing.
#pragma once
#include <cstdint>

namespace kit {

// ConferenceRec := conference n and MsgBaseDir := its message-base directory,
// or "NODIR"; above 200 nothing is read.
void LookUpConference(uint8_t n);
// The board's call counters from BBS.DAT, read afresh; false when missing.
bool ReadCallCounters(int32_t& total_calls, uint16_t& calls_today);

}  // namespace kit
