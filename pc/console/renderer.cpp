#include "pc/console/renderer.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pc/console/console.h"
#include "pc/console/cp437.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

constexpr char kAnsiDigits[] = "04261537";
constexpr int kMaxColumns = 132;
constexpr int kMaxRows = 60;

volatile sig_atomic_t g_resized = 0;
void OnResize(int) {
  g_resized = 1;
}

// What the screen looks like in the machine right now.
struct Geometry {
  int Mode = 3, Columns = 80, Rows = 25;
  bool operator==(const Geometry&) const = default;
};

Geometry ReadGeometry() {
  Geometry g;
  g.Mode = BdaByte(bda::kVideoMode) & 0x7F;
  g.Columns = BdaWord(bda::kColumns);
  if (g.Columns < 1 || g.Columns > kMaxColumns) g.Columns = 80;
  uint8_t last_row = BdaByte(bda::kRowsMinusOne);
  g.Rows = last_row == 0 ? 25 : std::min(last_row + 1, kMaxRows);
  return g;
}

const uint8_t* VideoMemory(const Geometry& g) {
  return Mem().At(g.Mode == 7 ? kMonoVideoSeg : kColourVideoSeg, 0);
}

struct Cursor {
  int Row = -1, Column = -1;
  bool Visible = false;
  bool operator==(const Cursor&) const = default;
};

Cursor ReadCursor() {
  uint16_t pos = BdaWord(bda::kCursorPos);
  uint16_t shape = BdaWord(bda::kCursorShape);
  return {pos >> 8, pos & 0xFF, (shape & 0x2000) == 0};
}

void AppendNumber(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = char('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out.push_back(buf[--len]);
}

void AppendMove(std::string& out, int row, int column) {
  out += "\033[";
  AppendNumber(out, row + 1);
  out.push_back(';');
  AppendNumber(out, column + 1);
  out.push_back('H');
}

// The colours and marks of a cell as the terminal draws them.
struct Sgr {
  int Fg = 7, Bg = 0;
  bool Blink = false, Underline = false;
  bool operator==(const Sgr&) const = default;
};

Sgr SgrOf(uint8_t attr, bool mono) {
  Sgr s;
  s.Fg = attr & 0x0F;
  s.Bg = (attr >> 4) & 0x07;
  s.Blink = attr & 0x80;
  if (mono) {
    // The monochrome adapter knows grey, bright, underlined, reverse and hidden.
    bool bright = attr & 0x08;
    if ((attr & 0x77) == 0x00) {
      s.Fg = s.Bg = 0;
    } else if ((attr & 0x77) == 0x70) {
      s.Fg = bright ? 8 : 0;
      s.Bg = 7;
    } else {
      s.Underline = (attr & 0x07) == 0x01;
      s.Fg = bright ? 15 : 7;
      s.Bg = 0;
    }
  }
  return s;
}

void AppendColour(std::string& out, char base, int colour) {
  out.push_back(colour < 8 ? base : '9');
  out.push_back(kAnsiDigits[colour & 7]);
}

void AppendSgr(std::string& out, const Sgr& s) {
  out += "\033[0;";
  AppendColour(out, '3', s.Fg);
  out += ";4";
  out.push_back(kAnsiDigits[s.Bg]);
  if (s.Blink) out += ";5";
  if (s.Underline) out += ";4";
  out.push_back('m');
}

// From what the terminal has to what a cell needs, in the fewest bytes: only
// the parts that differ, unless a mark must be taken away.
void AppendSgrChange(std::string& out, const Sgr& from, const Sgr& to) {
  if ((from.Blink && !to.Blink) || (from.Underline && !to.Underline)) {
    AppendSgr(out, to);
    return;
  }
  out += "\033[";
  size_t start = out.size();
  auto part = [&] {
    if (out.size() > start) out.push_back(';');
  };
  if (to.Fg != from.Fg) {
    part();
    AppendColour(out, '3', to.Fg);
  }
  if (to.Bg != from.Bg) {
    part();
    out.push_back('4');
    out.push_back(kAnsiDigits[to.Bg]);
  }
  if (to.Blink && !from.Blink) {
    part();
    out.push_back('5');
  }
  if (to.Underline && !from.Underline) {
    part();
    out.push_back('4');
  }
  out.push_back('m');
}

class Renderer : public PumpClient {
 public:
  explicit Renderer(int fd) : fd_(fd) {}

  void Prepare(std::vector<pollfd>& fds, int64_t& deadline) override {
    if (!pending_.empty()) {
      fds.push_back({fd_, POLLOUT, 0});
    } else if (!dead_ && !paused_ && Changed()) {
      deadline = std::min(deadline, last_frame_ns_ + kFrameIntervalNs);
    }
  }

  void Service(const pollfd* fds, size_t count, int64_t now) override {
    if (count && fds[0].revents) Flush();
    // A frame waits while the last one is still on its way: the next frame
    // then carries every change since.
    if (pending_.empty() && !dead_ && !paused_ && now >= last_frame_ns_ + kFrameIntervalNs &&
        Changed())
      Draw(now);
  }

  void Invalidate() { drawn_ = false; }
  void Pause(bool on) { paused_ = on; }

  // Draws and gives the terminal a bounded while to take the frame.
  void DrawAndWait(int64_t now) {
    FlushWaiting();
    if (!dead_ && !paused_) Draw(now);  // never on a terminal lent to another program
    FlushWaiting();
  }

  void Draw(int64_t now) {
    last_frame_ns_ = now;
    Geometry g = ReadGeometry();
    const uint8_t* video = VideoMemory(g);
    size_t bytes = size_t(g.Columns) * size_t(g.Rows) * 2;
    bool full = !drawn_ || g_resized || !(g == geometry_);
    if (full) {
      g_resized = 0;
      QueryTerminalSize(g);
    }
    Cursor cursor = ReadCursor();
    View view = Follow(g, cursor);
    full = full || !(view == view_);
    view_ = view;
    std::string out;
    bool mono = g.Mode == 7;
    // A screen that changed for the most part (cleared, or a new picture)
    // is drawn afresh: that costs no more and clears in its blanks' colours.
    full = full || MostlyChanged(video, g.Columns, view);
    if (full) {
      // The terminal erases in the current colours: the blanks in the
      // colours most of them have then need nothing more.
      uint8_t blank = CommonBlank(video, g.Columns, view);
      sgr_ = SgrOf(blank, mono);
      AppendSgr(out, sgr_);
      out += "\033[2J";
      term_row_ = term_column_ = -1;
      shadow_.resize(bytes);
      for (size_t i = 0; i < bytes; i += 2) {
        shadow_[i] = 0x20;
        shadow_[i + 1] = blank;
      }
      AppendCutNote(out, g);
    }
    int rows = view.Rows, columns = view.Columns;
    int at_row = term_row_, at_column = term_column_;
    auto cell_at = [&](int r, int c) {
      return (size_t(view.ScreenRow(r)) * size_t(g.Columns) + size_t(c + view.Left)) * 2;
    };
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        size_t i = cell_at(r, c);
        uint8_t ch = video[i], attr = video[i + 1];
        if (shadow_[i] == ch && shadow_[i + 1] == attr) continue;
        if (out.empty() && cursor_.Visible) out += "\033[?25l";
        if (at_row != r || at_column != c)
          AppendMoveFrom(out, at_row, at_column, r, c, video, cell_at, mono);
        Sgr sgr = SgrOf(attr, mono);
        if (!(sgr == sgr_)) {
          AppendSgrChange(out, sgr_, sgr);
          sgr_ = sgr;
        }
        AppendCp437AsUtf8(ch, out);
        at_row = r;
        at_column = c + 1 < term_columns_ ? c + 1 : -1;
      }
    }
    std::memcpy(shadow_.data(), video, bytes);
    geometry_ = g;
    drawn_ = true;

    Cursor shown = cursor;
    shown.Row = view.ViewRow(cursor.Row);
    shown.Column -= view.Left;
    bool in_view = shown.Row >= 0 && shown.Column >= 0 && shown.Column < columns;
    shown.Visible = cursor.Visible && in_view;
    if (!out.empty() || full || !(shown == cursor_)) {
      if (shown.Visible) {
        if (at_row != shown.Row || at_column != shown.Column)
          AppendMove(out, shown.Row, shown.Column);
        at_row = shown.Row;
        at_column = shown.Column;
        out += "\033[?25h";
      } else {
        out += "\033[?25l";
      }
    }
    term_row_ = at_row;
    term_column_ = at_column;
    cursor_ = shown;
    read_cursor_ = cursor;
    pending_ += out;
    Flush();
  }

 private:
  // Moves the terminal's cursor from (at_row, at_column), -1 when not known,
  // to (row, column) of the view in the fewest bytes: a few unchanged cells
  // written again, a move right, line ends, or a move to the place.
  template <typename CellAt>
  void AppendMoveFrom(std::string& out, int at_row, int at_column, int row, int column,
                      const uint8_t* video, CellAt cell_at, bool mono) {
    if (at_row == row && at_column >= 0 && column > at_column) {
      int gap = column - at_column;
      if (gap <= 3) {
        std::string cells;
        bool same = true;
        for (int c = at_column; c < column && same; ++c) {
          size_t i = cell_at(row, c);
          same = SgrOf(video[i + 1], mono) == sgr_;
          AppendCp437AsUtf8(video[i], cells);
        }
        if (same && cells.size() < 4) {
          out += cells;
          return;
        }
      }
      out += "\033[";
      if (gap > 1) AppendNumber(out, gap);
      out.push_back('C');
      return;
    }
    if (column == 0 && at_row >= 0 && row > at_row && row - at_row <= 3) {
      out.push_back('\r');
      out.append(size_t(row - at_row), '\n');
      return;
    }
    AppendMove(out, row, column);
  }

  // The part of the screen the terminal shows: all of it when it fits;
  // otherwise as much as fits above a note on the terminal's last row,
  // moved along so that it holds the cursor. Rows above the text window (a
  // status bar) stay in view: only the rest follows the cursor.
  struct View {
    int Top = 0, Left = 0, Rows = 25, Columns = 80;
    int Pinned = 0;  // screen rows 0 .. Pinned-1 come first; Top >= Pinned
    bool operator==(const View&) const = default;
    int ScreenRow(int view_row) const {
      return view_row < Pinned ? view_row : Top + view_row - Pinned;
    }
    // -1 when the screen row is not in view.
    int ViewRow(int screen_row) const {
      if (screen_row >= 0 && screen_row < Pinned) return screen_row;
      int r = Pinned + screen_row - Top;
      return screen_row >= Top && r < Rows ? r : -1;
    }
  };

  bool MostlyChanged(const uint8_t* video, int screen_columns, const View& v) const {
    if (shadow_.empty()) return true;
    int changed = 0;
    for (int vr = 0; vr < v.Rows; ++vr) {
      size_t at = (size_t(v.ScreenRow(vr)) * size_t(screen_columns) + size_t(v.Left)) * 2;
      for (size_t i = at; i < at + size_t(v.Columns) * 2; i += 2)
        changed += video[i] != shadow_[i] || video[i + 1] != shadow_[i + 1];
    }
    return changed * 2 > v.Rows * v.Columns;
  }

  // The attribute most blanks in the view have.
  static uint8_t CommonBlank(const uint8_t* video, int screen_columns, const View& v) {
    int count[256] = {};
    for (int vr = 0; vr < v.Rows; ++vr) {
      size_t at = (size_t(v.ScreenRow(vr)) * size_t(screen_columns) + size_t(v.Left)) * 2;
      for (size_t i = at; i < at + size_t(v.Columns) * 2; i += 2)
        if (video[i] == 0x20) ++count[video[i + 1]];
    }
    int best = 0x07;
    for (int a = 0; a < 256; ++a)
      if (count[a] > count[best]) best = a;
    return uint8_t(best);
  }

  bool Cut(const Geometry& g) const { return g.Rows > term_rows_ || g.Columns > term_columns_; }

  View Follow(const Geometry& g, const Cursor& cursor) const {
    View v;
    v.Columns = std::min(g.Columns, term_columns_);
    v.Rows = std::min(g.Rows, Cut(g) ? std::max(term_rows_ - 1, 1) : g.Rows);
    auto follow = [](int at, int start, int size, int whole) {
      at = std::clamp(at, 0, whole - 1);
      if (at < start) start = at;
      if (at >= start + size) start = at - size + 1;
      return std::clamp(start, 0, whole - size);
    };
    // The rows above the text window stay, when the rest still has a row.
    console::WindowRect window = console::GetWindow();
    if (v.Rows < g.Rows && window.Top - 1 < v.Rows) v.Pinned = std::max(window.Top - 1, 0);
    int last_start = std::max(view_.Top - v.Pinned, 0);
    // A cursor in the pinned rows (the bar being drawn) leaves the rest as it was.
    int at = cursor.Row >= v.Pinned ? cursor.Row - v.Pinned : last_start;
    v.Top = v.Pinned + follow(at, last_start, v.Rows - v.Pinned, g.Rows - v.Pinned);
    v.Left = follow(cursor.Column, view_.Left, v.Columns, g.Columns);
    return v;
  }

  // Says on the row under the view which part of the screen it is.
  void AppendCutNote(std::string& out, const Geometry& g) const {
    if (!Cut(g) || term_rows_ <= view_.Rows) return;
    // What matters first: a narrow terminal cuts the note too.
    std::string note = " ";
    if (view_.Rows < g.Rows) {
      note += "Rows ";
      if (view_.Pinned > 0 && view_.Top > view_.Pinned)
        note += "1-" + std::to_string(view_.Pinned) + ", " + std::to_string(view_.Top + 1);
      else
        note += std::to_string(view_.ScreenRow(0) + 1);
      note += "-" + std::to_string(view_.ScreenRow(view_.Rows - 1) + 1) + " of " +
              std::to_string(g.Rows);
    }
    if (view_.Columns < g.Columns) {
      note += view_.Rows < g.Rows ? ", columns " : "Columns ";
      note += std::to_string(view_.Left + 1) + "-" + std::to_string(view_.Left + view_.Columns) +
              " of " + std::to_string(g.Columns);
    }
    note += " shown: the terminal is smaller than the screen ";
    note.resize(std::min<size_t>(note.size(), size_t(term_columns_)));
    AppendMove(out, view_.Rows, 0);
    out += "\033[0;30;47m" + note;
    AppendSgr(out, sgr_);
  }

  bool Changed() const {
    if (!drawn_ || g_resized) return true;
    Geometry g = ReadGeometry();
    if (!(g == geometry_)) return true;
    if (!(ReadCursor() == read_cursor_)) return true;
    return std::memcmp(shadow_.data(), VideoMemory(g), shadow_.size()) != 0;
  }

  void QueryTerminalSize(const Geometry& g) {
    winsize ws;
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      term_rows_ = ws.ws_row;
      term_columns_ = ws.ws_col;
    } else {
      term_rows_ = g.Rows;
      term_columns_ = g.Columns;
    }
  }

  void Flush() {
    while (!pending_.empty()) {
      ssize_t w = write(fd_, pending_.data(), pending_.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {  // the terminal is gone; the machine runs on without it
          dead_ = true;
          pending_.clear();
        }
        return;
      }
      pending_.erase(0, size_t(w));
    }
  }

  void FlushWaiting() {
    for (int waits = 0; !pending_.empty() && waits < 20; ++waits) {
      Flush();
      if (pending_.empty()) break;
      pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }

  int fd_;
  bool dead_ = false;
  bool paused_ = false;
  std::string pending_;
  bool drawn_ = false;
  int64_t last_frame_ns_ = 0;
  Geometry geometry_;
  View view_;
  Cursor cursor_, read_cursor_;
  int term_rows_ = 25, term_columns_ = 80;
  std::vector<uint8_t> shadow_;           // what the terminal shows
  Sgr sgr_;                               // the terminal's current colours
  int term_row_ = -1, term_column_ = -1;  // its cursor, in the view; -1 when not known
};

Renderer* g_renderer = nullptr;
struct sigaction g_old_winch;

}  // namespace

std::string AttributeSgr(uint8_t attr, bool mono) {
  std::string s;
  AppendSgr(s, SgrOf(attr, mono));
  return s;
}

void InstallRenderer(int out_fd) {
  ShutdownRenderer();
  g_renderer = new Renderer(out_fd);
  AddPumpClient(g_renderer);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;  // poll() still wakes; other calls carry on
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, &g_old_winch);
}

void ShutdownRenderer() {
  if (!g_renderer) return;
  g_renderer->DrawAndWait(HostNowNs());
  RemovePumpClient(g_renderer);
  delete g_renderer;
  g_renderer = nullptr;
  sigaction(SIGWINCH, &g_old_winch, nullptr);
}

void PauseRenderer(bool paused) {
  if (!g_renderer) return;
  if (paused) {
    g_renderer->DrawAndWait(HostNowNs());
  } else {
    g_renderer->Invalidate();  // whatever ran meanwhile left the terminal as it liked
  }
  g_renderer->Pause(paused);
}

bool RenderFrame() {
  if (!g_renderer) return false;
  g_renderer->DrawAndWait(HostNowNs());
  return true;
}

}  // namespace pc
