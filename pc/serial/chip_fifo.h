// A chip's character FIFO: a fixed ring as deep as the hardware's, so the
// register accesses that look at it cost a few instructions.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

template <class T, size_t N>
class ChipFifo {
  static_assert(N > 0 && N <= 128);

 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return buf_[head_]; }
  const T& front() const { return buf_[head_]; }
  T& back() { return buf_[Index(count_ - 1)]; }
  // The caller keeps within N (a chip never holds more than its depth).
  void push_back(const T& v) {
    buf_[Index(count_)] = v;
    ++count_;
  }
  void pop_front() {
    head_ = uint8_t(Index(1));
    --count_;
  }
  void clear() { head_ = count_ = 0; }
  const T& operator[](size_t i) const { return buf_[Index(i)]; }

 private:
  size_t Index(size_t i) const {
    size_t at = head_ + i;
    return at >= N ? at - N : at;
  }
  T buf_[N] = {};
  uint8_t head_ = 0, count_ = 0;
};

}  // namespace pc
