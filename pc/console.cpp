/*
 * Drops all output, cursor moves and settings, and answers each query with a fixed value, such as
 * 25 rows by 80 columns, so nothing that is set can be read back.
 */
#include "pc/console.h"

// Placeholder until the text console lands.
namespace pc::console {

void Window(int, int, int, int) {}
WindowRect GetWindow() {
  return {};
}
void GotoXY(int, int) {}
int WhereX() {
  return 1;
}
int WhereY() {
  return 1;
}
uint8_t TextAttr() {
  return 7;
}
void SetTextAttr(uint8_t) {}
void WriteChar(uint8_t) {}
void Write(std::string_view) {}
void WriteLine(std::string_view) {}
void ClrScr() {}
void ClrEol() {}
void SetDirectVideo(bool) {}
bool DirectVideo() {
  return true;
}
void TextMode(int) {}
int LastMode() {
  return kColourMode;
}
int ScreenRows() {
  return 25;
}
int ScreenColumns() {
  return 80;
}

}  // namespace pc::console
