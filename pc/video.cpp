#include "pc/video.h"

namespace pc {

void InstallVideo() {}
void ShutdownVideo() {}

}  // namespace pc
