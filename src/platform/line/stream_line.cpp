#include "platform/line/stream_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "platform/line/host_wait.h"

namespace platform::line {

namespace {

// Reads per look at the line; bounds the work one call does under a flood.
constexpr int kMaxReadsPerLook = 16;
constexpr std::size_t kReadChunk = 4096;

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Whether a descriptor handed to us can be read (or written) now without blocking.
bool ReadyNow(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && p.revents != 0;
}

// Whether a write's error means the peer is gone (a hang-up), not that the line failed. A
// descriptor closed under us is taken as gone too, as on the read side.
bool PeerGone(int error) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
    case EIO:  // a terminal that hung up
    case ENXIO:
    case EBADF:
      return true;
    default:
      return false;
  }
}

}  // namespace

StreamLine::StreamLine(StreamFds fds, bool telnet, const HostControl& host)
    : fds_(fds), host_(host) {
  in_is_socket_ = IsSocket(fds_.in);
  out_is_socket_ = IsSocket(fds_.out);
  half_close_ = ::isatty(fds_.in) == 0;
  if (fds_.owned) {
    MakeNonBlocking(fds_.in);
    if (fds_.out != fds_.in) MakeNonBlocking(fds_.out);
  } else {
    in_io_ = in_is_socket_ ? Io::Socket : Io::Polled;
    out_io_ = out_is_socket_ ? Io::Socket : Io::Polled;
  }
  if (telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    if (fds_.owned) {
      telnet_->Start(&pending_);
      WritePending();
    }
  }
}

StreamLine::~StreamLine() {
  FlushUntil(DeadlineIn(kCloseDrainUs));
  if (!fds_.owned) return;  // an inherited descriptor stays open, as it was, for the BBS
  // Closing a socket with unread input makes the kernel reset the connection, and a reset can
  // destroy our last bytes before the peer has read them.
  if (in_is_socket_ && !input_ended_ && writable_) DiscardInput();
  ::close(fds_.in);
  if (fds_.out != fds_.in) ::close(fds_.out);
}

ssize_t StreamLine::ReadSome(uint8_t* buffer, std::size_t size) {
  switch (in_io_) {
    case Io::Own:
      break;
    case Io::Socket:
      return ::recv(fds_.in, buffer, size, MSG_DONTWAIT);
    case Io::Polled:
      if (!ReadyNow(fds_.in, POLLIN)) {
        errno = EAGAIN;
        return -1;
      }
      // One read after poll: a second one could block.
      break;
  }
  return ::read(fds_.in, buffer, size);
}

ssize_t StreamLine::WriteSome(const char* data, std::size_t size) {
  switch (out_io_) {
    case Io::Own:
      return out_is_socket_ ? ::send(fds_.out, data, size, MSG_NOSIGNAL)
                            : ::write(fds_.out, data, size);
    case Io::Socket:
      return ::send(fds_.out, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    case Io::Polled:
      // poll's POLLOUT promises room for PIPE_BUF bytes on a pipe; an error or a hang-up is let
      // through, so the write reports it.
      if (!ReadyNow(fds_.out, POLLOUT)) {
        errno = EAGAIN;
        return -1;
      }
      return ::write(fds_.out, data, std::min<std::size_t>(size, PIPE_BUF));
  }
  return -1;
}

void StreamLine::Send(uint8_t byte, uint64_t) {
  if (!writable_) return;  // the peer is gone: there is no one to send to
  // The first byte after a quiet spell goes at once (an echo, the start of a screen), and the
  // next look at the line asks the host again: a peer that is gone for good is often found
  // only by writing to it. What follows it within kLookInterval is gathered.
  const bool quiet =
      Unsent() == 0 && !write_blocked_ && SteadyClock::now() - last_write_ >= kLookInterval;
  if (telnet_) {
    telnet_->Encode(byte, &pending_);
  } else {
    pending_.push_back(static_cast<char>(byte));
  }
  if (quiet) {
    WritePending();
    return;
  }
  sent_since_look_ = true;
  // A whole block goes out at once. While the peer is not taking bytes, more attempts would
  // only cost system calls; the next look at the line (or the wait below) writes when poll
  // says there is room.
  if (!write_blocked_ && Unsent() >= kWriteBlock) WritePending();
  while (writable_ && Unsent() > kMaxPending) {
    // A requested stop, or poll itself failing (out of memory), leaves the bytes buffered for
    // the drain at the end rather than waiting or spinning.
    if (Pump(SteadyClock::time_point::max(), true).outcome != PollOutcome::Ready) break;
  }
}

bool StreamLine::LookDue() const {
  return !sent_since_look_ || SteadyClock::now() - last_look_ >= kLookInterval;
}

std::optional<uint8_t> StreamLine::Receive(uint64_t) {
  if (received_.empty() && LookDue()) {
    if (Watched()) Pump(SteadyClock::now(), false);
  }
  if (received_.empty()) return std::nullopt;
  const uint8_t byte = received_.front();
  received_.pop_front();
  return byte;
}

ModemLines StreamLine::Lines(uint64_t) {
  if (Watched() && LookDue()) Pump(SteadyClock::now(), false);
  ModemLines lines;
  lines.dcd = up();
  lines.cts = true;
  lines.dsr = true;
  return lines;
}

void StreamLine::SetControl(bool, bool) {
  Flush();  // what was sent before the change leaves before it
}

void StreamLine::Flush() {
  if (!write_blocked_) WritePending();
}

void StreamLine::SetFormat(const LineFormat&) {}

void StreamLine::Wait(uint64_t timeout_us) {
  Flush();  // the machine waits: what the door sent goes now
  WaitForNews(DeadlineIn(timeout_us));
}

bool StreamLine::WaitForNews(SteadyClock::time_point deadline) {
  while (up()) {
    const PumpResult result = Pump(deadline, true);
    if (result.news) return true;
    if (result.outcome != PollOutcome::Ready) return false;
  }
  FlushUntil(deadline);  // what a half-closed peer is still owed
  SleepUntil(deadline, host_);
  return false;
}

void StreamLine::Drain(uint64_t timeout_us) {
  FlushUntil(DeadlineIn(timeout_us));
}

void StreamLine::FlushUntil(SteadyClock::time_point deadline) {
  WritePending();
  while (writable_ && Unsent() > 0) {
    if (Pump(deadline, true).outcome != PollOutcome::Ready) return;
  }
}

StreamLine::PumpResult StreamLine::Pump(SteadyClock::time_point deadline, bool write) {
  PumpResult result;
  const bool was_up = up();
  sent_since_look_ = false;
  const bool out_wanted = Unsent() > 0 && (write || write_blocked_);
  const short out_events = out_wanted ? POLLOUT : 0;
  // Once the input has ended it reads as ready for ever: it is no longer asked about. A
  // separate input descriptor is left out of the poll; a socket's is kept for its hang-up.
  const short in_events = input_ended_ ? 0 : POLLIN | POLLRDHUP;
  std::array<pollfd, 2> fds{};
  fds[0].fd = fds_.in;
  fds[0].events = in_events;
  nfds_t count = 1;
  if (fds_.out == fds_.in) {
    fds[0].events = static_cast<short>(fds[0].events | out_events);
  } else {
    if (input_ended_) fds[0].fd = -1;
    fds[1].fd = fds_.out;
    fds[1].events = out_events;  // POLLERR and POLLHUP are reported even without events
    count = 2;
  }
  result.outcome = PollUntil(fds.data(), count, deadline, host_);
  last_look_ = SteadyClock::now();
  if (result.outcome != PollOutcome::Ready) return result;

  // A descriptor closed under us (POLLNVAL) reads as EBADF, which ends the line like a hang-up.
  const short in_revents = fds[0].revents;
  if (!input_ended_ && (in_revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // A peer that has stopped sending has queued all it ever will: reading it all now finds
    // the end of the input behind a flood of typing, rather than one block per look later.
    result.news = ReadAvailable((in_revents & (POLLRDHUP | POLLHUP)) != 0);
  } else if (input_ended_ && fds_.out == fds_.in && writable_ &&
             (in_revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    HangUp();  // after its half-close the peer has closed or reset the other way too
  }
  const short out_revents = fds_.out == fds_.in ? fds[0].revents : fds[1].revents;
  if (writable_ && fds_.out != fds_.in && (out_revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
    HangUp();  // the reader of our output is gone
  if (writable_ && out_wanted && (out_revents & POLLOUT) != 0) WritePending();
  if (was_up && !up()) result.news = true;
  return result;
}

void StreamLine::WritePending() {
  while (writable_ && pending_pos_ < pending_.size()) {
    const char* data = pending_.data() + pending_pos_;
    const std::size_t size = pending_.size() - pending_pos_;
    const ssize_t n = WriteSome(data, size);
    if (n > 0) {
      pending_pos_ += static_cast<std::size_t>(n);
      last_write_ = SteadyClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_blocked_ = true;
      break;
    }
    if (n < 0 && !PeerGone(errno)) {
      Fail(errno);  // a full disk behind standard output, say
    } else {
      HangUp();  // EPIPE, ECONNRESET, EIO: the peer is gone
    }
    return;
  }
  if (pending_pos_ == pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
    write_blocked_ = false;
  } else if (pending_pos_ >= kMaxPending) {
    pending_.erase(0, pending_pos_);
    pending_pos_ = 0;
  }
}

bool StreamLine::ReadAvailable(bool to_end) {
  bool news = false;
  std::array<uint8_t, kReadChunk> buffer{};
  for (int i = 0; (to_end || i < kMaxReadsPerLook) && up(); ++i) {
    const ssize_t n = ReadSome(buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t before = received_.size();
      Accept(buffer.data(), static_cast<std::size_t>(n));
      news = news || received_.size() != before;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0) {
      EndOfInput();
    } else {
      HangUp();  // EIO and ECONNRESET: the peer is gone
    }
    return true;
  }
  return news;
}

void StreamLine::Accept(const uint8_t* bytes, std::size_t count) {
  std::string decoded;
  const uint8_t* data = bytes;
  std::size_t size = count;
  if (telnet_) {
    telnet_->Decode(bytes, count, &decoded, &pending_);
    data = reinterpret_cast<const uint8_t*>(decoded.data());
    size = decoded.size();
    WritePending();  // answers to the caller's option requests
  }
  for (std::size_t i = 0; i < size && received_.size() < kMaxUnread; ++i)
    received_.push_back(data[i]);
}

void StreamLine::EndOfInput() {
  input_ended_ = true;
  // A terminal has no half-close: its end of file is the hang-up.
  if (!half_close_) {
    HangUp();
    return;
  }
  Flush();  // the carrier dropped: what was sent before goes now
}

void StreamLine::HangUp() {
  writable_ = false;
  pending_.clear();
  pending_pos_ = 0;
}

void StreamLine::Fail(int error) {
  failure_ = "cannot write to the caller's line: " + ErrnoText(error);
  HangUp();
}

void StreamLine::DiscardInput() {
  std::array<uint8_t, kReadChunk> buffer{};
  for (int i = 0; i < kMaxReadsPerLook; ++i) {
    const ssize_t n = ::read(fds_.in, buffer.data(), buffer.size());
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

}  // namespace platform::line
