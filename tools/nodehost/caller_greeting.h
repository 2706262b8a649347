// The node host's few words with a new telnet caller before the door takes
// the line: the caller's terminal type (telnet TERMINAL-TYPE), which decides
// the charset, and the caller's name when the host asks for one. Fed the
// caller's bytes; hands back the bytes to send. Nothing here blocks.
#pragma once
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace nodehost {

class CallerGreeting {
 public:
  // `ask_name`: prompt for the name (else `default_name` is the caller's).
  // The terminal type is waited for `ttype_wait_ms`; the name `name_wait_ms`.
  // A stream that is not telnet (`telnet` false: SSH, rlogin, the browser)
  // is asked nothing but the name; its terminal type is what the
  // transport's handshake gave.
  CallerGreeting(bool ask_name, std::string default_name, int ttype_wait_ms, int name_wait_ms,
                 bool telnet = true, std::string terminal_type = {});
  ~CallerGreeting();
  CallerGreeting(const CallerGreeting&) = delete;
  CallerGreeting& operator=(const CallerGreeting&) = delete;

  // The opening bytes (the terminal-type request); `now_ms` starts the waits.
  std::string Start(int64_t now_ms);
  // The caller's bytes; returns what to send back.
  std::string Receive(const uint8_t* data, size_t size, int64_t now_ms);
  // Advances the waits; returns what to send back.
  std::string Tick(int64_t now_ms);
  // When Tick wants to be called next.
  int64_t Deadline() const;

  bool Done() const { return state_ == State::kDone; }
  // The caller gave no name in time.
  bool TimedOut() const { return state_ == State::kTimedOut; }
  // The name in CP437 (see CallerTextCp437), at most kNameRoom characters.
  const std::string& Name() const { return name_; }
  const std::string& TerminalType() const { return ttype_; }

  static constexpr size_t kNameRoom = 30;  // the drop file's field
  // What may be typed for it: every character in UTF-8's longest form.
  static constexpr size_t kNameBytes = 4 * kNameRoom;

 private:
  enum class State { kTerminalType, kName, kLineEnd, kDone, kTimedOut };
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void TerminalTypeKnown();
  void Typed(const char* data, size_t size);

  bool ask_name_, telnet_stream_;
  std::string default_name_;
  int ttype_wait_ms_, name_wait_ms_;
  State state_ = State::kTerminalType;
  int64_t deadline_ = 0, now_ = 0;
  std::string name_, ttype_, out_;
  std::string typed_name_;  // the bytes typed, as the terminal sent them
  std::string refusal_;     // the last bytes received, to spot IAC WONT TTYPE
  size_t typed_ = 0;
  telnet_t* telnet_ = nullptr;
};

}  // namespace nodehost
