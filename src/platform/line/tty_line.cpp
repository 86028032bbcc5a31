/*
 * Runs a line over a terminal device on top of StreamLine, adding termios settings, modem signals
 * and the kernel's output queue. Open gets a descriptor and hands it to Adopt, which saves the
 * present settings, switches to raw mode, probes for modem signals and builds the line; the
 * destructor puts the saved settings back. The outcome of that one probe, modem_lines_, decides in
 * Lines, SetControl and Wait whether the device is asked or the stream behaviour stands. Output is
 * flushed before the control signals, the frame or the settings change.
 */
#include "platform/line/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/line/host_wait.h"

namespace platform::line {

namespace {

struct SpeedCode {
  uint32_t bits_per_second;
  speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

constexpr auto kOutputCheck = std::chrono::milliseconds(5);

}  // namespace

// Replaces the best entry on a strictly smaller difference, so a tie goes to the lower speed: 175
// is 25 away from both 150 and 200 and gives B150. A rate beyond the table takes its end, so
// 1000000 gives B921600.
speed_t NearestSpeed(uint32_t bits_per_second) {
  const SpeedCode* best = &kSpeeds[0];
  for (const SpeedCode& s : kSpeeds) {
    // Signed 64-bit, because 50 - 75 in uint32_t would wrap to a huge distance.
    const int64_t off = std::llabs(static_cast<int64_t>(s.bits_per_second) - bits_per_second);
    const int64_t best_off =
        std::llabs(static_cast<int64_t>(best->bits_per_second) - bits_per_second);
    if (off < best_off) best = &s;
  }
  return best->code;
}

std::unique_ptr<Endpoint> TtyLine::Open(const std::string& path, bool telnet,
                                        const HostControl& host, std::string* error) {
  // O_NONBLOCK keeps open from waiting for carrier on a serial port, since CLOCAL is set later, in
  // Adopt. O_NOCTTY keeps the device from becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  std::unique_ptr<Endpoint> line = Adopt(fd, true, telnet, host, error);
  // When Adopt fails the descriptor is still open, even with owned true: no line exists yet to
  // close it.
  if (!line) {
    ::close(fd);
    *error = path + ": " + *error;
  }
  return line;
}

std::unique_ptr<Endpoint> TtyLine::Adopt(int fd, bool owned, bool telnet, const HostControl& host,
                                         std::string* error) {
  termios original{};
  if (::tcgetattr(fd, &original) != 0) {
    *error = "not a terminal: " + ErrnoText(errno);
    return nullptr;
  }
  termios raw = original;
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  // With CRTSCTS the driver would work RTS by itself, but here RTS belongs to SetControl.
  raw.c_cflag &= ~(HUPCL | CRTSCTS);
  // With VMIN at 0 an empty read could return 0, which looks the same as end of file.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    *error = "cannot set the terminal up: " + ErrnoText(errno);
    return nullptr;
  }
  int bits = 0;
  const bool modem_lines = ::ioctl(fd, TIOCMGET, &bits) == 0;
  return std::unique_ptr<Endpoint>(new TtyLine(fd, owned, original, modem_lines, telnet, host));
}

TtyLine::TtyLine(int fd, bool owned, const termios& original, bool modem_lines, bool telnet,
                 const HostControl& host)
    : StreamLine(StreamFds{fd, fd, owned}, telnet, host),
      fd_(fd),
      original_(original),
      modem_lines_(modem_lines) {}

TtyLine::~TtyLine() {
  // Out with the last bytes before the settings change under them; the base closes the fd.
  FlushUntil(DeadlineIn(kCloseDrainUs));
  termios restore = original_;
  // Cleared even if the original settings had it, because the close that follows would act on it.
  restore.c_cflag &= ~HUPCL;
  ::tcsetattr(fd_, TCSANOW, &restore);
}

bool TtyLine::ReadModem(int* bits) const {
  return modem_lines_ && ::ioctl(fd_, TIOCMGET, bits) == 0;
}

ModemLines TtyLine::Lines(uint64_t now_us) {
  // The device is asked when the stream is: not between every two bytes sent.
  const bool look = LookDue();
  ModemLines lines = StreamLine::Lines(now_us);
  if (!modem_lines_) return lines;
  int bits = 0;
  if (look && ReadModem(&bits)) {
    modem_bits_ = bits;
    modem_known_ = true;
  }
  // Between looks the last reading is reported again; until a first one succeeds, the stream's own
  // values stand.
  if (modem_known_) {
    lines.dcd = up() && (modem_bits_ & TIOCM_CAR) != 0;
    lines.cts = (modem_bits_ & TIOCM_CTS) != 0;
    lines.dsr = (modem_bits_ & TIOCM_DSR) != 0;
    lines.ri = (modem_bits_ & TIOCM_RNG) != 0;
  }
  return lines;
}

void TtyLine::SetControl(bool dtr, bool rts) {
  Flush();  // out before DTR or RTS changes under it
  if (!modem_lines_) return;
  // Two masks, so that other modem bits are left alone: dtr true with rts false gives on =
  // TIOCM_DTR and off = TIOCM_RTS.
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on != 0) ::ioctl(fd_, TIOCMBIS, &on);
  if (off != 0) ::ioctl(fd_, TIOCMBIC, &off);
}

void TtyLine::SetFormat(const LineFormat& format) {
  Flush();  // what was sent in the old frame is the kernel's before the frame changes
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return;
  // Speed 0 would mean "hang up" to termios; a divisor that gives no speed changes nothing.
  if (format.bits_per_second > 0) ::cfsetspeed(&t, NearestSpeed(format.bits_per_second));
  // The cases below only set bits. Without this, going from 8 to 7 data bits would change nothing,
  // as CS8 already contains the bits of CS7.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (format.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (format.parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (format.stop_bits > 1) t.c_cflag |= CSTOPB;
  ::tcsetattr(fd_, TCSANOW, &t);
}

void TtyLine::Wait(uint64_t timeout_us) {
  if (!modem_lines_) {
    StreamLine::Wait(timeout_us);
    return;
  }
  Flush();
  const SteadyClock::time_point deadline = DeadlineIn(timeout_us);
  int before = 0;
  ReadModem(&before);
  // Inputs only, so a change of our own DTR or RTS does not end the wait.
  const int watched = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;
  for (;;) {
    // A modem change does not wake the stream wait, so the time is cut into slices: a 25 ms
    // timeout looks after about 10, 20 and 25 ms.
    const SteadyClock::time_point slice_end =
        std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(kModemPollMs));
    if (WaitForNews(slice_end) || host().StopRequested()) return;
    int now_bits = 0;
    if (ReadModem(&now_bits) && ((now_bits ^ before) & watched) != 0) return;
    if (SteadyClock::now() >= deadline) return;
  }
}

void TtyLine::Drain(uint64_t timeout_us) {
  const SteadyClock::time_point deadline = DeadlineIn(timeout_us);
  FlushUntil(deadline);
  // Polls the kernel's queue because tcdrain has no time limit.
  for (;;) {
    int queued = 0;
    if (!up() || ::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (SteadyClock::now() >= deadline) return;
    const SteadyClock::time_point next = std::min(deadline, SteadyClock::now() + kOutputCheck);
    if (!SleepUntil(next, host())) return;
  }
}

}  // namespace platform::line
