// A real pseudo-terminal for the machine's console, and a reference terminal
// (libvterm) that shows what was written to it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace pc::testing {

// The master side is read all the time by a thread of the test, as a
// terminal would, so the machine never waits for room.
class Pty {
 public:
  // A test that forks starts the reader after the fork (`read_now` false): a
  // thread running through the fork could leave the child a held lock.
  Pty(int rows, int columns, bool read_now = true) {
    winsize ws = {};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (read_now) StartReading();
  }
  void StartReading() {
    if (!reader_.joinable()) reader_ = std::thread([this] { ReadLoop(); });
  }
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  // Types on the terminal's keyboard.
  bool Type(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  int slave() const { return slave_; }

  // What the terminal received since the last call: waits up to `first_ms`
  // for the first bytes, then until nothing more comes for a while.
  std::string Drain(int first_ms = 1000) {
    size_t seen = 0;
    for (int waited = 0;; waited += 10) {
      size_t now = Size();
      if (now > 0 && now == seen && waited >= 50) break;
      if (now == 0 && waited >= first_ms) break;
      if (now != seen) waited = 0;
      seen = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string got;
    got.swap(received_);
    return got;
  }

 private:
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  void ReadLoop() {
    while (!stop_) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread reader_;
};

class ReferenceTerminal {
 public:
  ReferenceTerminal(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &ReferenceTerminal::SetTermProp;
    callbacks_.bell = &ReferenceTerminal::Bell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceTerminal() { vterm_free(vt_); }
  ReferenceTerminal(const ReferenceTerminal&) = delete;
  ReferenceTerminal& operator=(const ReferenceTerminal&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  VTermPos CursorPos() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  bool CursorVisible() const { return cursor_visible_; }
  int Bells() const { return bells_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // The PC colour (0..15) a cell colour stands for; -1 when not a palette colour.
  static int PcColour(const VTermColor& c) {
    static const int kFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -1;
    int idx = c.indexed.idx;
    return idx < 8 ? kFromAnsi[idx] : 8 + kFromAnsi[idx - 8];
  }

 private:
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<ReferenceTerminal*>(user)->cursor_visible_ = val->boolean;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<ReferenceTerminal*>(user)->bells_;
    return 1;
  }

  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_ = {};
  bool cursor_visible_ = true;
  int bells_ = 0;
};

}  // namespace pc::testing
