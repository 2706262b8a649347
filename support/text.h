// The kit's text: a length-prefixed CP437 byte string of at most N characters
// (255 for a plain text). Every operation that builds one cuts it at N.
// Positions in the Pos/Copy/Delete/Insert operations are 1-based.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kit {

template <size_t N>
struct ShortString {
  // Len is a single byte, so 255 is the largest capacity it can count.
  static_assert(N >= 1 && N <= 255);
  uint8_t Len = 0;
  char Chars[N] = {};

  constexpr ShortString() = default;
  ShortString(std::string_view s) { Assign(s); }               // NOLINT: texts convert freely
  ShortString(const char* s) { Assign(std::string_view(s)); }  // NOLINT
  // Serves other capacities only. Copying between equal ones stays implicit, which keeps the type
  // trivially copyable, as the static_assert on AnsiWriter needs.
  template <size_t M>
  ShortString(const ShortString<M>& other) {  // NOLINT
    Assign(other.View());
  }

  void Assign(std::string_view s) {
    Len = uint8_t(std::min(s.size(), N));
    // Bytes past Len keep their old content and no zero is added, so Chars must be read together
    // with Len.
    if (Len) std::memcpy(Chars, s.data(), Len);
  }
  size_t size() const { return Len; }
  bool empty() const { return Len == 0; }
  static constexpr size_t capacity() { return N; }
  std::string_view View() const { return std::string_view(Chars, Len); }
  std::string Str() const { return std::string(Chars, Len); }
  operator std::string_view() const { return View(); }  // NOLINT
  // Indexes here are 0-based and unchecked, unlike the 1-based positions below.
  char& operator[](size_t i) { return Chars[i]; }
  char operator[](size_t i) const { return Chars[i]; }
  uint8_t Byte(size_t i) const { return uint8_t(Chars[i]); }

  ShortString& operator+=(std::string_view s) {
    // Only the room left is filled: with N = 5 and Len = 3, adding "abcd" appends "ab".
    size_t n = std::min(s.size(), N - Len);
    if (n) std::memcpy(Chars + Len, s.data(), n);
    Len = uint8_t(Len + n);
    return *this;
  }
  ShortString& operator+=(char c) {
    if (Len < N) Chars[Len++] = c;
    return *this;
  }
  bool operator==(std::string_view s) const { return View() == s; }
  template <size_t M>
  bool operator==(const ShortString<M>& o) const {
    return View() == o.View();
  }

  // 1-based position of `sub`, 0 when absent.
  size_t Pos(std::string_view sub) const {
    size_t at = View().find(sub);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  bool Contains(char c) const { return View().find(c) != std::string_view::npos; }
  // `count` characters from 1-based `index` (empty past the end).
  ShortString Copy(size_t index, size_t count) const {
    ShortString r;
    if (index < 1) index = 1;
    if (index > Len) return r;
    // substr cuts the count at the end: Copy(5, 10) of "abcdef" gives "ef".
    r.Assign(View().substr(index - 1, count));
    return r;
  }
  void Delete(size_t index, size_t count) {
    // Index 0 deletes nothing, whereas Copy and Insert treat it as 1.
    if (index < 1 || index > Len || count == 0) return;
    size_t start = index - 1;
    count = std::min(count, size_t(Len) - start);
    // The two ranges can overlap, hence memmove. Delete(4, 10) on "hello" cuts count to 2, moves
    // nothing and leaves "hel".
    std::memmove(Chars + start, Chars + start + count, Len - start - count);
    Len = uint8_t(Len - count);
  }
  void Insert(std::string_view s, size_t index) {
    if (index < 1) index = 1;
    if (index > size_t(Len) + 1) index = size_t(Len) + 1;
    // Building the full result first means only its end is cut: with N = 5, inserting "XY" at 2 in
    // "abcde" gives "aXYbc".
    std::string t = Str();
    t.insert(index - 1, s);
    Assign(t);
  }
};

using Text = ShortString<255>;

// Sums have room for 255 characters whatever the operands' capacities; what goes beyond is
// dropped.
template <size_t N>
Text operator+(const ShortString<N>& a, std::string_view b) {
  Text r(a.View());
  r += b;
  return r;
}
template <size_t N>
Text operator+(std::string_view a, const ShortString<N>& b) {
  Text r(a);
  r += b.View();
  return r;
}
template <size_t N, size_t M>
Text operator+(const ShortString<N>& a, const ShortString<M>& b) {
  Text r(a.View());
  r += b.View();
  return r;
}

}  // namespace kit
