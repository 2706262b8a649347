/*
 * Gives the field descriptors their bytes: it picks the DoorState image a field lives in and
 * converts little-endian numbers one byte at a time, so fields may sit at odd offsets.
 */
#include "kit/core/board_files.h"

namespace kit {

uint8_t* DoorImage(BoardImage image) {
  DoorState& d = Door();
  switch (image) {
    case BoardImage::PceDoor:
      return d.PceDoor;
    case BoardImage::BoardConfig:
      return d.BoardConfig;
    case BoardImage::ConferenceRec:
      return d.ConferenceRec;
    case BoardImage::BbsDat:
      break;
  }
  return nullptr;
}

namespace board_image {

uint32_t ReadLe(const uint8_t* image, size_t offset, size_t bytes) {
  uint32_t v = 0;
  // Starts at the highest address, the most significant byte: bytes 34 12 give 0x12, then 0x1234.
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | image[offset + i];
  return v;
}

void WriteLe(uint8_t* image, size_t offset, size_t bytes, uint32_t value) {
  for (size_t i = 0; i < bytes; ++i) {
    image[offset + i] = uint8_t(value);
    value >>= 8;
  }
}

}  // namespace board_image

namespace express_cfg {

Text CallerComputerTypeName() {
  size_t k = pcedoor::ComputerType.Get();
  if (k >= kComputerTypeCount) return Text();
  return ComputerTypeName(k).Get();
}

}  // namespace express_cfg

}  // namespace kit
