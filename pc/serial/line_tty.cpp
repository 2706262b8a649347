/*
 * Runs a host serial device as the line, programming it through termios from the UART's divisor
 * and LCR. DTR and RTS are written to the device when they are set, but its modem inputs have to
 * be sampled: HostDeadline names the next sampling time, HostService samples once it has come, and
 * HostInputs answers from the last sample, kept in status_.
 */
#include "pc/serial/line_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// How often a device's modem inputs are looked at.
constexpr int64_t kModemPollNs = 20'000'000;

struct Rate {
  uint32_t baud;
  speed_t speed;
};
constexpr Rate kRates[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                           {150, B150},      {200, B200},     {300, B300},     {600, B600},
                           {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                           {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                           {115200, B115200}};

}  // namespace

std::unique_ptr<SerialLine> OpenTtyLine(const std::string& device, const LineOptions& options,
                                        std::string& error) {
  // O_NONBLOCK also keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
  // becoming our controlling terminal.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "tty " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TtyLine>(options, fd);
}

TtyLine::TtyLine(const LineOptions& options, int fd) : FdLine(options, fd, fd, true) {
  termios t;  // raw already; carrier is read as a line, not obeyed by the driver
  if (tcgetattr(fd, &t) == 0) {
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &t);
  }
  int bits = 0;
  modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
  // The first sample is the starting point, so later polls report only what differs from it.
  status_ = bits;
}

speed_t TtyLine::SpeedFor(uint32_t divisor) {
  // A divisor of 0 counts as 65536, which gives 1 baud here and so ends at the lowest rate, 50.
  uint32_t baud = 115200 / (divisor == 0 ? 0x10000 : divisor);
  const Rate* best = &kRates[0];
  // Divisor 5 asks for 23040: 19200 is 3840 away and 38400 is 15360 away, so 19200 wins. On a tie
  // the lower rate stays.
  for (const Rate& r : kRates)
    if (std::abs(int64_t(r.baud) - int64_t(baud)) < std::abs(int64_t(best->baud) - int64_t(baud)))
      best = &r;
  return best->speed;
}

void TtyLine::ApplyLcr(termios& t, uint8_t lcr) {
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  // The old format bits must go first, since the new ones are only ORed in. LCR 1Ah then gives 7
  // data bits, even parity and one stop bit.
  t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.c_cflag |= kSizes[lcr & 3];
  if (lcr & 0x04) t.c_cflag |= CSTOPB;
  if (lcr & 0x08) {
    t.c_cflag |= PARENB;
    bool even = lcr & 0x10;
    if (lcr & 0x20) {  // stick parity: mark when "even" is clear, space when set
      t.c_cflag |= CMSPAR;
      if (!even) t.c_cflag |= PARODD;
    } else if (!even) {
      t.c_cflag |= PARODD;
    }
  }
}

void TtyLine::SetFormat(uint32_t divisor, uint8_t lcr) {
  termios t;
  // The current settings are read first so that raw mode and CLOCAL survive the change of format.
  if (rfd_ < 0 || tcgetattr(rfd_, &t) != 0) return;
  speed_t speed = SpeedFor(divisor);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  ApplyLcr(t, lcr);
  tcsetattr(rfd_, TCSANOW, &t);
}

void TtyLine::SetBreak(bool on) {
  if (rfd_ >= 0) ioctl(rfd_, on ? TIOCSBRK : TIOCCBRK);
}

ModemInputs TtyLine::HostInputs() const {
  ModemInputs m;
  if (!Connected()) return m;
  if (!modem_lines_) {  // a device without modem lines: always "connected"
    m.cts = m.dsr = m.dcd = true;
    return m;
  }
  m.cts = status_ & TIOCM_CTS;
  m.dsr = status_ & TIOCM_DSR;
  m.dcd = status_ & TIOCM_CAR;
  m.ri = status_ & TIOCM_RNG;
  return m;
}

void TtyLine::HostModemControl(bool dtr, bool rts) {
  if (rfd_ < 0 || !modem_lines_) return;
  // Each output lands in one of the two masks: DTR on with RTS off sets TIOCM_DTR and clears
  // TIOCM_RTS, and the device's other bits stay as they are.
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (set) ioctl(rfd_, TIOCMBIS, &set);
  if (clear) ioctl(rfd_, TIOCMBIC, &clear);
}

int64_t TtyLine::HostDeadline() const {
  return modem_lines_ && rfd_ >= 0 ? next_poll_ : kNever;
}

void TtyLine::HostService(int64_t now) {
  if (!modem_lines_ || rfd_ < 0 || now < next_poll_) return;
  next_poll_ = now + kModemPollNs;
  ReadModemLines();
}

void TtyLine::ReadModemLines() {
  int bits = 0;
  if (ioctl(rfd_, TIOCMGET, &bits) == 0 && bits != status_) {
    status_ = bits;
    InputsChanged();
  }
}

}  // namespace pc
