// The telnet protocol on a serial line: IAC escaping and option negotiation
// (binary both ways, the door echoes and suppresses go-ahead), done by
// libtelnet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetCodec {
 public:
  using Sink = std::function<void(const uint8_t*, size_t)>;
  // `to_host` receives protocol bytes for the wire, `to_machine` the data,
  // `on_break` the caller's break command.
  TelnetCodec(Sink to_host, Sink to_machine, std::function<void()> on_break);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Offers our options to a new connection.
  void Start();
  void Send(const uint8_t* data, size_t size);
  void Receive(const uint8_t* data, size_t size);
  // A line break towards the caller.
  void SendBreak();

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  Sink to_host_, to_machine_;
  std::function<void()> on_break_;
  telnet_t* telnet_ = nullptr;
};

}  // namespace pc
