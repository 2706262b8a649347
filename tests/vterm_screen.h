// A reference terminal for tests: libvterm's screen, read back as PC
// characters and attributes so it compares cell by cell with video memory.
#pragma once
#include <vterm.h>

#include <cstdint>
#include <string>
#include <utility>

#include "pc/console/cp437.h"

namespace test_util {

class VtermScreen {
 public:
  // `utf8`: the terminal reads UTF-8; else one byte is one character (its
  // Latin-1 value is read back as the byte).
  VtermScreen(int rows, int columns, bool utf8) : vt_(vterm_new(rows, columns)), utf8_(utf8) {
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // The cell (0-based) as a PC character and attribute; '?' for a glyph the
  // code page does not have.
  std::pair<uint8_t, uint8_t> Cell(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    char32_t cp = cell.chars[0];
    int ch = cp == 0 ? ' ' : utf8_ ? pc::UnicodeToCp437(cp) : cp < 0x100 ? int(cp) : -1;
    uint8_t fg = Colour(cell.fg, 7);
    uint8_t bg = Colour(cell.bg, 0);
    if (cell.attrs.reverse) std::swap(fg, bg);
    if (cell.attrs.bold) fg |= 8;
    if (cell.attrs.blink) bg |= 8;
    return {ch < 0 ? uint8_t('?') : uint8_t(ch), uint8_t(bg << 4 | fg)};
  }

  // The cursor, 1-based column and row.
  std::pair<int, int> Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.col + 1, pos.row + 1};
  }

 private:
  static uint8_t Colour(const VTermColor& c, uint8_t if_default) {
    static constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if ((c.type & VTERM_COLOR_DEFAULT_MASK) != 0 || !VTERM_COLOR_IS_INDEXED(&c)) return if_default;
    uint8_t idx = c.indexed.idx;
    return idx < 8 ? kPcColour[idx] : uint8_t(kPcColour[idx & 7] | 8);
  }

  VTerm* vt_;
  VTermScreen* screen_;
  bool utf8_;
};

}  // namespace test_util
