// A serial line: what a COM port's wire is joined to on the host. The machine
// side (a UART, or the FOSSIL) sends and takes characters and drives DTR and
// RTS; the host side is a socket, pty, terminal, serial device or an
// in-process peer. Output is buffered and written in batches at pump rounds;
// carrier is "the connection is up".
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/core/pump.h"

namespace pc {

// The serial timebase: host monotonic time plus every forward step of the
// hand-driven clock, so tests can move characters by advancing the clock
// while busy-waits on a chip still end in real time.
int64_t SerialNowNs();
// The host monotonic moment at which the serial timebase reaches `t`.
int64_t SerialToHostNs(int64_t t);

// The modem status inputs as the far end presents them.
struct ModemInputs {
  bool cts = false, dsr = false, ri = false, dcd = false;
  bool operator==(const ModemInputs&) const = default;
};

// A received character with its line errors.
struct RxChar {
  uint8_t data = 0;
  uint8_t errors = 0;  // LSR bits: kParityError, kFramingError, kBreak
  static constexpr uint8_t kParityError = 0x04;
  static constexpr uint8_t kFramingError = 0x08;
  static constexpr uint8_t kBreak = 0x10;
};

struct LineOptions {
  bool telnet = false;
  bool utf8 = false;
  int cps = 0;           // 0: not paced (a UART keeps its own speed)
  bool unpaced = false;  // `cps=max`: no character time at all
};

class TelnetCodec;

class SerialLine : public PumpClient {
 public:
  explicit SerialLine(const LineOptions& options);
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // --- the machine's side ---
  // Queues a character towards the caller (never blocks), paced at the
  // line's rate when it has one.
  void Send(uint8_t ch);
  // A character that left its sender at its own time (a UART's transmitter
  // keeps the line's rate itself), so it is not paced again. `more` says
  // that another follows at once: the host is then written in batches.
  void SendTimed(uint8_t ch, bool more) {
    if (more && write_due_ != kNever && connected_ && !telnet_ && !(options_.utf8 && ch >= 0x80) &&
        paced_.empty() && out_.size() - out_at_ < kBacklogLimit) {
      // A run of output: the byte joins the batch already due (or the bytes
      // waiting for the host to take more).
      out_.push_back(ch);
      return;
    }
    SendTimedAlone(ch, more);
  }
  // The rate of a sender that paces through the line (the FOSSIL's line
  // setting), in characters a second; 0 for none. A line with `cps` keeps
  // its own.
  void SetPace(int cps) { pace_ = cps; }
  int PaceCps() const { return options_.cps > 0 ? options_.cps : pace_; }
  bool InputReady() const { return !rx_.empty(); }
  // Called when input has arrived (the UART starts receiving it at once).
  void SetInputListener(std::function<void()> listener) { listener_ = std::move(listener); }
  // A flag of the chip on the line that is cleared whenever InputsVersion()
  // moves (nullptr: none).
  void SetChangeFlag(bool* flag) { change_flag_ = flag; }
  size_t InputCount() const { return rx_.size(); }
  RxChar TakeInput();
  // Takes what the host holds for the machine now, without waiting.
  void ReadPending() {
    if (connected_) ReadHost();
  }
  // DTR and RTS as the machine drives them. Dropping DTR on a connection
  // hangs it up; while RTS is low the far end holds its characters.
  void SetModemControl(bool dtr, bool rts);
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  ModemInputs Inputs() const;
  // Changes whenever Inputs() may answer differently or input arrives: a
  // chip looks again only then.
  uint32_t InputsVersion() const { return inputs_version_; }
  // Word format and speed (divisor of 115200 and LCR); a host serial device
  // takes them over as its settings.
  virtual void SetFormat(uint32_t divisor, uint8_t lcr);
  // A break on the wire: a device sends one, a telnet line the break command.
  virtual void SetBreak(bool on);
  bool Connected() const { return connected_; }
  // The line's own rate (`cps=N`), 0 when it has none.
  int Cps() const { return options_.cps; }
  // `cps=max`: the line takes characters as fast as the machine gives them.
  bool Unpaced() const { return options_.unpaced; }
  const LineOptions& Options() const { return options_; }

  // The host's name for the far end (a pty's device path), if it has one.
  virtual std::string HostName() const { return {}; }

  // Characters waiting to reach the host (after pacing and encoding).
  size_t OutputBacklog() const;
  // The machine is switched off: everything sent goes to the host now,
  // waiting for it at most `limit_ns` (less for a host that takes nothing for
  // half a second); what it does not take by then is dropped and counted.
  void DeliverBacklog(int64_t limit_ns);
  static constexpr int64_t kEndDeliveryNs = 2'000'000'000;

  struct Counters {
    uint64_t host_writes = 0;    // write() / send() calls
    uint64_t bytes_to_host = 0;  // encoded bytes written
    uint64_t dropped = 0;        // characters lost to a full backlog or a closed line
  };
  const Counters& Stats() const { return stats_; }

  // Characters that more will follow are held for a batch: the host is
  // written once this much has gathered, or when the first of them has
  // waited this long (a frame and a half of a 60 Hz screen: a run costs the
  // host about forty wake-ups a second, a reader sees it drawn as smoothly,
  // and the end of a run arrives late by no more than this, 0.4 % of a
  // two-second run at 115200 bps). Output after a quiet spell of kQuietNs
  // goes at once (an echo, a prompt).
  static constexpr size_t kBatchBytes = 4096;
  static constexpr int64_t kBatchNs = 24'000'000;
  static constexpr int64_t kQuietNs = 4'000'000;
  // Output beyond this backlog drops CTS; it rises again below kCtsLow.
  static constexpr size_t kCtsHigh = 16 * 1024;
  static constexpr size_t kCtsLow = 4 * 1024;
  // A peer that reads nothing cannot make the door hang or grow without
  // bound: characters beyond this backlog are dropped and counted.
  static constexpr size_t kBacklogLimit = 4 * 1024 * 1024;
  // While this much output waits, the caller's input is left to the kernel:
  // a peer that sends and never reads (telnet negotiation answered for
  // ever) is held by its own connection instead of growing the backlog.
  static constexpr size_t kReadStallBacklog = 64 * 1024;

  // --- PumpClient ---
  void Prepare(std::vector<pollfd>& fds, int64_t& deadline) override;
  void Service(const pollfd* fds, size_t count, int64_t now) override;

 protected:
  // The host side. PollFd is -1 when there is nothing to poll (then the line
  // is serviced at its deadlines and when RequestPump is called).
  virtual int PollFd() const { return -1; }
  // The descriptor written to, when it is not the one polled for input.
  virtual int WriteFd() const { return PollFd(); }
  // Writes as much as the host takes without blocking; -1 with errno.
  virtual ssize_t HostWrite(const uint8_t* data, size_t size) = 0;
  // Reads what is there without blocking; 0 = the far end closed, -1 with
  // errno (EAGAIN when nothing is there).
  virtual ssize_t HostRead(uint8_t* data, size_t size) = 0;
  // Closes the connection: the machine dropped DTR, or the far end closed.
  virtual void HostHangUp(bool dtr_drop) = 0;
  // Whether writes to the host are worth gathering into batches (an
  // in-process peer costs nothing a write).
  virtual bool BatchesWrites() const { return true; }
  // Whether dropping DTR ends the connection (a device's DTR is a real
  // line instead).
  virtual bool HangsUpOnDtr() const { return true; }
  // The host's modem inputs (a device reports its lines); the default is a
  // connection: DCD, DSR and CTS up while it is.
  virtual ModemInputs HostInputs() const;
  // A host side whose HostInputs() may now answer differently says so.
  void InputsChanged() {
    ++inputs_version_;
    if (change_flag_) *change_flag_ = false;
  }
  virtual void HostModemControl(bool /*dtr*/, bool /*rts*/) {}
  // Extra deadline of the host side (e.g. polling a device's lines).
  virtual int64_t HostDeadline() const { return kNever; }
  virtual void HostService(int64_t /*now*/) {}

  // The connection came up (starts telnet negotiation) or went down.
  void Connect();
  void Disconnect(bool dtr_drop = false);
  // Bytes from the host, decoded and queued for the machine.
  void FromHost(const uint8_t* data, size_t size);
  void QueueInput(RxChar c) {
    rx_.push_back(c);
    InputsChanged();  // a chip that looks only at the version sees it too
  }
  void InputArrived() {
    if (listener_) listener_();
  }

 private:
  friend class TelnetCodec;
  void SendTimedAlone(uint8_t ch, bool more);  // SendTimed() outside a batch
  void Encode(uint8_t ch);
  void Decoded(const uint8_t* data, size_t size);     // after telnet
  void EmitToHost(const uint8_t* data, size_t size);  // encoded bytes
  void ReleasePaced(int64_t serial_now);
  // Writes what the host takes; unless `force`, only once a batch is due.
  void Flush(bool force = false);
  void ReadHost();
  bool WantsInput() const;

  LineOptions options_;
  std::unique_ptr<TelnetCodec> telnet_;
  bool connected_ = false;
  bool dtr_ = false, rts_ = false;
  bool cts_held_ = false;
  uint32_t inputs_version_ = 0;
  std::deque<RxChar> rx_;
  std::deque<uint8_t> paced_;   // raw characters waiting for their time (cps)
  int64_t next_release_ = 0;    // serial time of the next paced character
  std::vector<uint8_t> out_;    // encoded bytes for the host
  size_t out_at_ = 0;           // first unwritten byte of out_
  bool want_write_ = false;     // the host took less than offered
  bool emit_more_ = false;      // the bytes being encoded are followed by more
  int64_t write_due_ = kNever;  // host time at which the held bytes go out
  int64_t last_write_ns_ = 0;   // host time of the last write
  int pace_ = 0;
  uint32_t utf8_cp_ = 0;  // UTF-8 decoding state
  int utf8_need_ = 0;
  bool last_cr_ = false;  // telnet: CR LF / CR NUL become CR
  Counters stats_;
  std::function<void()> listener_;
  bool* change_flag_ = nullptr;
};

}  // namespace pc
