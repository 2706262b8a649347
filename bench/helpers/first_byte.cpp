// The ceiling of exec → first byte: a program linked with the door's
// libraries that writes one byte to its line and ends, doing nothing else.
#include <unistd.h>

#include <cstdlib>

int main() {
  const char* fd = std::getenv("FIRST_BYTE_FD");
  if (!fd) return 1;
  return write(std::atoi(fd), "x", 1) == 1 ? 0 : 1;
}
