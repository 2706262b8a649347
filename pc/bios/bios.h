// The BIOS: data area, ROM model byte, and the services of int 15h, 1Ah and
// the multitasker yields of int 15h AX=1000h and int 2Fh AX=1680h.
#pragma once

namespace pc {

constexpr unsigned char kModelByte = 0xFC;  // AT class

void InstallBios();

}  // namespace pc
