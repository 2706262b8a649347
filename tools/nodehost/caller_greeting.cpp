#include "tools/nodehost/caller_greeting.h"

#include <libtelnet.h>

#include "tools/lib/caller_name.h"

namespace nodehost {
namespace {

// Only the terminal type is asked for; every other option is refused, so
// the door starts its own negotiation on a clean line.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr char kPrompt[] = "\r\nWhat is your name? ";
// A caller who types and types without a line end is not waited for.
constexpr size_t kTypedLimit = 256;
// After the name's CR, its LF or NUL may come in a read of its own: it is
// waited for this long, so that it never reaches the door as a key.
constexpr int64_t kLineEndWaitMs = 250;

}  // namespace

CallerGreeting::CallerGreeting(bool ask_name, std::string default_name, int ttype_wait_ms,
                               int name_wait_ms, bool telnet, std::string terminal_type)
    : ask_name_(ask_name),
      telnet_stream_(telnet),
      default_name_(tools::CallerTextCp437(default_name)),
      ttype_wait_ms_(ttype_wait_ms),
      name_wait_ms_(name_wait_ms),
      ttype_(std::move(terminal_type)) {
  // Cut in CP437, where a character is a byte: cut as it came, a UTF-8
  // character could be split and the whole name taken for CP437.
  if (default_name_.size() > kNameRoom) default_name_.resize(kNameRoom);
  if (telnet_stream_) telnet_ = telnet_init(kOptions, &CallerGreeting::OnEvent, 0, this);
}

CallerGreeting::~CallerGreeting() {
  if (telnet_) telnet_free(telnet_);
}

std::string CallerGreeting::Start(int64_t now_ms) {
  now_ = now_ms;
  deadline_ = now_ms + ttype_wait_ms_;
  if (telnet_)
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  else
    TerminalTypeKnown();
  return std::move(out_);
}

std::string CallerGreeting::Receive(const uint8_t* data, size_t size, int64_t now_ms) {
  now_ = now_ms;
  if (!telnet_) {
    if (state_ == State::kName || state_ == State::kLineEnd)
      Typed(reinterpret_cast<const char*>(data), size);
    return std::move(out_);
  }
  // A refusal of the option we asked for raises no event in the library:
  // it is seen in the bytes, even split between reads.
  for (size_t i = 0; i < size; ++i) {
    refusal_ += char(data[i]);
    if (refusal_.size() > 3) refusal_.erase(0, 1);
    if (refusal_ == "\xff\xfc\x18") TerminalTypeKnown();
  }
  telnet_recv(telnet_, reinterpret_cast<const char*>(data), size);
  return std::move(out_);
}

std::string CallerGreeting::Tick(int64_t now_ms) {
  now_ = now_ms;
  if (now_ms >= deadline_) {
    if (state_ == State::kTerminalType)
      TerminalTypeKnown();
    else if (state_ == State::kName)
      state_ = State::kTimedOut;
    else if (state_ == State::kLineEnd)
      state_ = State::kDone;
  }
  return std::move(out_);
}

int64_t CallerGreeting::Deadline() const {
  return state_ == State::kTerminalType || state_ == State::kName || state_ == State::kLineEnd
             ? deadline_
             : INT64_MAX;
}

void CallerGreeting::TerminalTypeKnown() {
  if (state_ != State::kTerminalType) return;
  if (!ask_name_) {
    name_ = default_name_;
    state_ = State::kDone;
    return;
  }
  state_ = State::kName;
  deadline_ = now_ + name_wait_ms_;
  out_ += kPrompt;
}

namespace {

// Backspace takes back the last character typed: a UTF-8 terminal's
// character is several bytes, a CP437 terminal's one.
void TakeBack(std::string& typed) {
  if (tools::LooksLikeUtf8(typed))
    while (!typed.empty() && (uint8_t(typed.back()) & 0xC0) == 0x80) typed.pop_back();
  if (!typed.empty()) typed.pop_back();
}

}  // namespace

// Printable characters make the name (in UTF-8 or CP437, as the caller's
// terminal sends them; the name is kept in CP437); backspace takes one back;
// a line end finishes it (a CR's LF or NUL with it).
void CallerGreeting::Typed(const char* data, size_t size) {
  for (size_t i = 0; i < size && (state_ == State::kName || state_ == State::kLineEnd); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (state_ == State::kLineEnd) {
      state_ = State::kDone;  // the rest of the read goes with the greeting
      return;
    }
    if (++typed_ > kTypedLimit) {
      state_ = State::kTimedOut;
      return;
    }
    if (c == '\r' || c == '\n') {
      name_ = tools::CallerTextCp437(typed_name_);
      if (name_.size() > kNameRoom) name_.resize(kNameRoom);
      while (name_.size() && name_.back() == ' ') name_.pop_back();
      if (name_.empty()) name_ = default_name_;
      state_ = c == '\r' ? State::kLineEnd : State::kDone;
      deadline_ = now_ + kLineEndWaitMs;
    } else if (c == 8 || c == 127) {
      TakeBack(typed_name_);
    } else if (c >= 0x20 && c != 0x7F && typed_name_.size() < kNameBytes &&
               (c != ' ' || !typed_name_.empty())) {
      typed_name_ += char(c);
    }
  }
}

void CallerGreeting::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self) {
  auto* g = static_cast<CallerGreeting*>(self);
  switch (event->type) {
    case TELNET_EV_SEND:
      g->out_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet);
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS && g->state_ == State::kTerminalType) {
        g->ttype_ = event->ttype.name ? event->ttype.name : "";
        if (g->ttype_.size() > 40) g->ttype_.resize(40);
        g->TerminalTypeKnown();
      }
      break;
    case TELNET_EV_DATA:
      // Keys typed before the prompt belong to no question.
      if (g->state_ == State::kName || g->state_ == State::kLineEnd)
        g->Typed(event->data.buffer, event->data.size);
      break;
    default:
      break;
  }
}

}  // namespace nodehost
