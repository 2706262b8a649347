#include "pc/console/keyboard.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

// The ring's bounds: the AT BIOS keeps them at 0040:0080/0082; the classic
// 0040:001E..003E when those do not describe a usable ring.
struct Ring {
  uint16_t Start, End;
};

Ring Bounds() {
  uint16_t start = BdaWord(bda::kKbdBufStart), end = BdaWord(bda::kKbdBufEnd);
  if (start < 0x1E || end > 0x100 || start % 2 || end % 2 || end - start < 4)
    return {bda::kKbdBuffer, bda::kKbdBufferEnd};
  return {start, end};
}

uint16_t Next(const Ring& ring, uint16_t ofs) {
  ofs = uint16_t(ofs + 2);
  return ofs >= ring.End ? ring.Start : ofs;
}

// What the host knows of each slot: the word it put there and its modifiers.
struct SlotNote {
  uint16_t Word = 0;
  uint8_t Shift = 0;
};
SlotNote g_slots[128];

void SetModifiers(uint8_t shift) {
  uint8_t flags = BdaByte(bda::kShiftFlags);
  SetBdaByte(bda::kShiftFlags, uint8_t((flags & ~shift_flag::kModifiers) | shift));
}

uint8_t ModifiersOf(uint16_t ofs) {
  const SlotNote& note = g_slots[(ofs / 2) & 127];
  return note.Word == BdaWord(ofs) ? note.Shift : 0;
}

// Head and tail as a program may have left them: pointers outside the ring
// would have the next key written anywhere in the data segment, so such a
// ring is taken as flushed.
Ring CheckedRing() {
  Ring ring = Bounds();
  uint16_t head = BdaWord(bda::kKbdHead), tail = BdaWord(bda::kKbdTail);
  auto inside = [&](uint16_t p) { return p >= ring.Start && p < ring.End && p % 2 == 0; };
  if (!inside(head) || !inside(tail)) {
    SetBdaWord(bda::kKbdHead, ring.Start);
    SetBdaWord(bda::kKbdTail, ring.Start);
  }
  return ring;
}

bool Empty() {
  return BdaWord(bda::kKbdHead) == BdaWord(bda::kKbdTail);
}

bool Full() {
  Ring ring = Bounds();
  return Next(ring, BdaWord(bda::kKbdTail)) == BdaWord(bda::kKbdHead);
}

// The program asks the BIOS for a key: a keystroke the reader holds may come.
void Look();

// The key at the head, left in place; false when the ring is empty, which is
// when the modifiers count as released.
bool PeekKey(uint16_t& word) {
  Look();
  InterruptsOff cli;
  CheckedRing();
  if (Empty()) {
    SetModifiers(0);
    return false;
  }
  uint16_t head = BdaWord(bda::kKbdHead);
  word = BdaWord(head);
  SetModifiers(ModifiersOf(head));
  return true;
}

bool TakeKey(uint16_t& word) {
  Look();
  InterruptsOff cli;
  CheckedRing();
  if (Empty()) {
    SetModifiers(0);
    return false;
  }
  Ring ring = Bounds();
  uint16_t head = BdaWord(bda::kKbdHead);
  word = BdaWord(head);
  SetModifiers(ModifiersOf(head));
  SetBdaWord(bda::kKbdHead, Next(ring, head));
  return true;
}

void Int16(Registers& r) {
  uint16_t word = 0;
  switch (r.AH()) {
    case 0x00:
    case 0x10:
      while (!TakeKey(word)) Yield();
      r.AX = word;
      break;
    case 0x01:
    case 0x11:
      if (PeekKey(word)) {
        r.AX = word;
        r.SetZero(false);
      } else {
        r.SetZero(true);
      }
      break;
    case 0x02:
      r.SetAL(BdaByte(bda::kShiftFlags));
      break;
    case 0x12: {
      uint8_t flags = BdaByte(bda::kShiftFlags);
      // Extended flags: left Ctrl and left Alt held, as the modifiers report them.
      uint8_t ext = uint8_t(((flags & shift_flag::kCtrl) ? 0x01 : 0) |
                            ((flags & shift_flag::kAlt) ? 0x02 : 0));
      r.SetAL(flags);
      r.SetAH(uint8_t(ext | (BdaByte(bda::kShiftFlags2) & 0xFC)));
      break;
    }
    case 0x05:
      r.SetAL(KeyboardBufferPut(r.CX) ? 0 : 1);
      break;
    default:
      break;
  }
}

// Reads the terminal. A PC's keyboard gives one keystroke at a time, so the
// keys of one read (a paste, a fast typist over SSH) reach the ring one by
// one: the next when the program looks for a key and finds the ring empty,
// or a keystroke's time after the last key or look. A burst thus arrives
// whole, and keys typed while the program is busy still gather in the ring
// as type-ahead. Beyond a ring's worth queued, keys wait in the host rather
// than being lost.
class KeyReader : public PumpClient {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}

  void Prepare(std::vector<pollfd>& fds, int64_t& deadline) override {
    if (keys_.size() < kQueued && !eof_ && !paused_) fds.push_back({fd_, POLLIN, 0});
    if (!keys_.empty() && !Full()) deadline = std::min(deadline, NextPut());
    if (decoder_.Holding() && decoder_.Deadline() < deadline) deadline = decoder_.Deadline();
  }

  void Service(const pollfd* fds, size_t count, int64_t now) override {
    if (count && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) Read(now);
    if (decoder_.Holding() && (eof_ || now >= decoder_.Deadline())) {
      std::vector<KeyStroke> out;
      decoder_.Flush(out);
      keys_.insert(keys_.end(), out.begin(), out.end());
    }
    if (keys_.empty() || now < NextPut()) return;
    if (!InterruptsEnabled()) {  // the keyboard interrupt waits for the flag
      RequestPump();
      return;
    }
    PutOne(now);
  }

  // The program asks for a key (int 16h): on an empty ring the next comes,
  // as input does, so the program's next yield does not sleep past it.
  void Looked() {
    int64_t now = HostNowNs();
    last_look_ = now;
    if (Empty() && !keys_.empty() && InterruptsEnabled() && PutOne(now)) NoteInput();
  }

  // While another program has the terminal, its keys are that program's.
  void Pause(bool on) { paused_ = on; }

 private:
  // Keys queued beyond this leave the rest of the input to the host.
  static constexpr size_t kQueued = 16;
  // A fast typist's keystroke.
  static constexpr int64_t kKeystrokeNs = 50'000'000;

  int64_t NextPut() const { return std::max(last_put_, last_look_) + kKeystrokeNs; }

  bool PutOne(int64_t now) {
    if (!KeyboardBufferPut(keys_.front().Word, keys_.front().Shift)) return false;
    keys_.pop_front();
    last_put_ = now;
    return true;
  }

  void Read(int64_t now) {
    uint8_t buf[256];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      std::vector<KeyStroke> out;
      for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i], now, out);
      keys_.insert(keys_.end(), out.begin(), out.end());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      eof_ = true;  // end of input: the keyboard falls silent
    }
  }

  int fd_;
  bool paused_ = false;
  bool eof_ = false;
  std::deque<KeyStroke> keys_;
  KeyDecoder decoder_;
  int64_t last_put_ = INT64_MIN / 2, last_look_ = INT64_MIN / 2;
};

KeyReader* g_reader = nullptr;

void Look() {
  if (g_reader) g_reader->Looked();
}

}  // namespace

bool KeyboardBufferPut(uint16_t word, uint8_t shift) {
  InterruptsOff cli;
  Ring ring = CheckedRing();
  uint16_t tail = BdaWord(bda::kKbdTail);
  uint16_t next = Next(ring, tail);
  if (next == BdaWord(bda::kKbdHead)) return false;  // full: the key is lost
  SetBdaWord(tail, word);
  g_slots[(tail / 2) & 127] = {word, shift};
  SetBdaWord(bda::kKbdTail, next);
  // The flags change only when the program looks at the buffer: a key
  // arriving just after a read must not take the modifiers of the key read.
  return true;
}

int KeyboardBufferCount() {
  Ring ring = Bounds();
  int n = 0;
  for (uint16_t at = BdaWord(bda::kKbdHead); at != BdaWord(bda::kKbdTail) && n < 128;
       at = Next(ring, at))
    ++n;
  return n;
}

int KeyboardBufferPeekAll(uint16_t* words, int max) {
  Ring ring = Bounds();
  int n = 0;
  for (uint16_t at = BdaWord(bda::kKbdHead); at != BdaWord(bda::kKbdTail) && n < max;
       at = Next(ring, at))
    words[n++] = BdaWord(at);
  return n;
}

void InstallKeyboard(int fd) {
  ShutdownKeyboard();
  for (SlotNote& s : g_slots) s = {};
  SetVector(0x16, RegisterRomHandler(Int16));
  if (fd >= 0) {
    g_reader = new KeyReader(fd);
    AddPumpClient(g_reader);
  }
}

void PauseKeyboard(bool paused) {
  if (g_reader) g_reader->Pause(paused);
}

void ShutdownKeyboard() {
  if (!g_reader) return;
  RemovePumpClient(g_reader);
  delete g_reader;
  g_reader = nullptr;
}

}  // namespace pc
