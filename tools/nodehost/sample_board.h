// The board directory the host serves: made with a sample board the first
// time, kept as the sysop left it after that.
#pragma once
#include "tools/nodehost/options.h"

namespace nodehost {

// Makes the directory and the files of each node that are missing; sets
// `o.board` to its canonical path and `o.log` when it was not given.
void SetUpSampleBoard(HostOptions& o);

}  // namespace nodehost
