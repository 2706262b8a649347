#include "pc/console/renderer.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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
    std::string out;
    if (full) {
      g_resized = 0;
      QueryTerminalSize(g);
      out += "\033[0m\033[2J";
      sgr_.clear();
      shadow_.assign(bytes, 0);
    }
    int rows = std::min(g.Rows, term_rows_), columns = std::min(g.Columns, term_columns_);
    int at_row = -1, at_column = -1;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        size_t i = (size_t(r) * size_t(g.Columns) + size_t(c)) * 2;
        uint8_t ch = video[i], attr = video[i + 1];
        if (!full && shadow_[i] == ch && shadow_[i + 1] == attr) continue;
        if (out.empty() || (at_row != r || at_column != c)) {
          if (out.empty() && cursor_.Visible) out += "\033[?25l";
          AppendMove(out, r, c);
        }
        std::string sgr = AttributeSgr(attr, g.Mode == 7);
        if (sgr != sgr_) {
          out += sgr;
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

    Cursor cursor = ReadCursor();
    bool on_screen = cursor.Row < rows && cursor.Column < columns;
    Cursor shown = cursor;
    shown.Visible = cursor.Visible && on_screen;
    if (!out.empty() || full || !(shown == cursor_)) {
      if (shown.Visible) {
        AppendMove(out, cursor.Row, cursor.Column);
        out += "\033[?25h";
      } else {
        out += "\033[?25l";
      }
    }
    cursor_ = shown;
    read_cursor_ = cursor;
    pending_ += out;
    Flush();
  }

 private:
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
  Cursor cursor_, read_cursor_;
  int term_rows_ = 25, term_columns_ = 80;
  std::vector<uint8_t> shadow_;
  std::string sgr_;
};

Renderer* g_renderer = nullptr;
struct sigaction g_old_winch;

}  // namespace

std::string AttributeSgr(uint8_t attr, bool mono) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  bool blink = attr & 0x80, underline = false;
  if (mono) {
    // The monochrome adapter knows grey, bright, underlined, reverse and hidden.
    bool bright = attr & 0x08;
    if ((attr & 0x77) == 0x00) {
      fg = bg = 0;
    } else if ((attr & 0x77) == 0x70) {
      fg = bright ? 8 : 0;
      bg = 7;
    } else {
      underline = (attr & 0x07) == 0x01;
      fg = bright ? 15 : 7;
      bg = 0;
    }
  }
  std::string s = "\033[0;";
  if (fg < 8) {
    s.push_back('3');
    s.push_back(kAnsiDigits[fg]);
  } else {
    s += "9";
    s.push_back(kAnsiDigits[fg - 8]);
  }
  s += ";4";
  s.push_back(kAnsiDigits[bg]);
  if (blink) s += ";5";
  if (underline) s += ";4";
  s.push_back('m');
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
