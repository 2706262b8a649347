/*
 * Runs a line's bytes through libtelnet in both directions; the library's results, including
 * negotiation replies sent during a receive, come back through one event callback that passes them
 * to the owner's sinks.
 */
#include "pc/serial/telnet_line.h"

#include <libtelnet.h>

namespace pc {
namespace {

// Columns are the option, our side, then the caller's side: we echo and refuse the caller's echo.
// The -1 row ends the table.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(Sink to_host, Sink to_machine, std::function<void()> on_break)
    : to_host_(std::move(to_host)),
      to_machine_(std::move(to_machine)),
      on_break_(std::move(on_break)) {
  // libtelnet keeps this pointer for its callbacks, so the codec must stay at one address.
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::Start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetCodec::Send(const uint8_t* data, size_t size) {
  // A data byte FF leaves as FF FF, so it cannot be read as a command.
  telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
}

void TelnetCodec::Receive(const uint8_t* data, size_t size) {
  telnet_recv(telnet_, reinterpret_cast<const char*>(data), size);
}

void TelnetCodec::SendBreak() {
  telnet_iac(telnet_, TELNET_BREAK);
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* codec = static_cast<TelnetCodec*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      codec->to_machine_(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_SEND:
      codec->to_host_(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_IAC:
      // Other bare commands are dropped without reaching the machine.
      if (event->iac.cmd == TELNET_BREAK) codec->on_break_();
      break;
    default:  // negotiation is answered by the option table; the rest is ignored
      break;
  }
}

}  // namespace pc
