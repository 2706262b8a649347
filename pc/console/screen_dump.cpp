/*
 * Copies the text screen from the start of video memory into a buffer of 160-byte rows, taking its
 * size from the BIOS data area, then writes that buffer over the file at the given path.
 */
#include "pc/console/screen_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pc/core/memory.h"

namespace pc {

bool WriteScreenDump(const std::string& path) {
  uint8_t mode = BdaByte(bda::kVideoMode) & 0x7F;
  uint8_t last_row = BdaByte(bda::kRowsMinusOne);
  int rows = last_row == 0 ? 25 : last_row + 1;
  int columns = BdaWord(bda::kColumns);
  if (columns < 1 || columns > 132) columns = 80;
  const uint8_t* video = Mem().At(mode == 7 ? kMonoVideoSeg : kColourVideoSeg, 0);
  // Rows of 80 cells; a narrower mode's rows are padded with blanks.
  std::vector<uint8_t> image(size_t(rows) * 160);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 80; ++c) {
      size_t to = size_t(r) * 160 + size_t(c) * 2;
      if (c < columns) {
        // The source offset uses the mode's own row width: at 40 columns, row 1 is read from byte
        // 80 and stored at byte 160.
        size_t from = (size_t(r) * size_t(columns) + size_t(c)) * 2;
        image[to] = video[from];
        image[to + 1] = video[from + 1];
      } else {
        image[to] = ' ';
        image[to + 1] = 0x07;
      }
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < image.size()) {
    ssize_t w = write(fd, image.data() + done, image.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    done += size_t(w);
  }
  // A failed close also counts as failure, since a write error may surface there.
  return close(fd) == 0;
}

}  // namespace pc
