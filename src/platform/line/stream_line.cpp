#include "platform/line/stream_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform::line {

namespace {

// Reads per look at the line; bounds the work one call does under a flood.
constexpr int kMaxReadsPerLook = 16;
constexpr std::size_t kReadChunk = 4096;

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void MakeNonBlocking(int fd, int flags_before) {
  if (flags_before >= 0 && (flags_before & O_NONBLOCK) == 0)
    ::fcntl(fd, F_SETFL, flags_before | O_NONBLOCK);
}

}  // namespace

StreamLine::StreamLine(StreamFds fds, bool telnet, const HostControl& host)
    : fds_(fds), host_(host) {
  // Both flag words are read before either is changed: in and out may share one open file.
  in_flags_ = ::fcntl(fds_.in, F_GETFL);
  out_flags_ = ::fcntl(fds_.out, F_GETFL);
  MakeNonBlocking(fds_.in, in_flags_);
  if (fds_.out != fds_.in) MakeNonBlocking(fds_.out, out_flags_);
  in_is_socket_ = IsSocket(fds_.in);
  out_is_socket_ = IsSocket(fds_.out);
  if (telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    telnet_->Start(&pending_);
    WritePending();
  }
}

StreamLine::~StreamLine() {
  Flush(DeadlineIn(kCloseDrainUs));
  if (fds_.owned) {
    // Closing a socket with unread input makes the kernel reset the connection, and a reset
    // can destroy our last bytes before the peer has read them.
    if (in_is_socket_ && up_) DiscardInput();
    ::close(fds_.in);
    if (fds_.out != fds_.in) ::close(fds_.out);
    return;
  }
  // An inherited descriptor stays open for whoever comes after the door, as it was.
  if (in_flags_ >= 0) ::fcntl(fds_.in, F_SETFL, in_flags_);
  if (fds_.out != fds_.in && out_flags_ >= 0) ::fcntl(fds_.out, F_SETFL, out_flags_);
}

void StreamLine::Send(uint8_t byte, uint64_t) {
  if (!up_) return;  // the line is down: there is no one to send to
  if (telnet_) {
    telnet_->Encode(byte, &pending_);
  } else {
    pending_.push_back(static_cast<char>(byte));
  }
  // While the peer is not taking bytes, more attempts would only cost system calls; the next
  // look at the line (or the wait below) writes when poll says there is room.
  if (!write_blocked_) WritePending();
  while (up_ && Unsent() > kMaxPending) {
    // A requested stop, or poll itself failing (out of memory), leaves the bytes buffered for
    // the drain at the end rather than waiting or spinning.
    if (Pump(SteadyClock::time_point::max()).outcome != PollOutcome::Ready) break;
  }
}

std::optional<uint8_t> StreamLine::Receive(uint64_t) {
  if (up_ && Unsent() > 0) {
    Pump(SteadyClock::now());  // bytes held back go out on the way
  } else if (up_ && received_.empty()) {
    ReadAvailable();
  }
  if (received_.empty()) return std::nullopt;
  const uint8_t byte = received_.front();
  received_.pop_front();
  return byte;
}

ModemLines StreamLine::Lines(uint64_t) {
  if (up_) Pump(SteadyClock::now());
  ModemLines lines;
  lines.dcd = up_;
  lines.cts = true;
  lines.dsr = true;
  return lines;
}

void StreamLine::SetControl(bool, bool) {}

void StreamLine::SetFormat(const LineFormat&) {}

void StreamLine::Wait(uint64_t timeout_us) {
  WaitForNews(DeadlineIn(timeout_us));
}

bool StreamLine::WaitForNews(SteadyClock::time_point deadline) {
  while (up_) {
    const PumpResult result = Pump(deadline);
    if (result.news) return true;
    if (result.outcome != PollOutcome::Ready) return false;
  }
  SleepUntil(deadline, host_);
  return false;
}

void StreamLine::Drain(uint64_t timeout_us) {
  Flush(DeadlineIn(timeout_us));
}

void StreamLine::Flush(SteadyClock::time_point deadline) {
  WritePending();
  while (up_ && Unsent() > 0) {
    if (Pump(deadline).outcome != PollOutcome::Ready) return;
  }
}

StreamLine::PumpResult StreamLine::Pump(SteadyClock::time_point deadline) {
  PumpResult result;
  const bool was_up = up_;
  const short out_events = Unsent() > 0 ? POLLOUT : 0;
  std::array<pollfd, 2> fds{};
  fds[0].fd = fds_.in;
  fds[0].events = POLLIN;
  nfds_t count = 1;
  if (fds_.out == fds_.in) {
    fds[0].events = static_cast<short>(fds[0].events | out_events);
  } else {
    fds[1].fd = fds_.out;
    fds[1].events = out_events;  // POLLERR and POLLHUP are reported even without events
    count = 2;
  }
  result.outcome = PollUntil(fds.data(), count, deadline, host_);
  if (result.outcome != PollOutcome::Ready) return result;

  // A descriptor closed under us (POLLNVAL) reads as EBADF, which ends the line like a hang-up.
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
    result.news = ReadAvailable();
  const short out_revents = fds_.out == fds_.in ? fds[0].revents : fds[1].revents;
  if (up_ && fds_.out != fds_.in && (out_revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
    HangUp();  // the reader of our output is gone
  if (up_ && (out_revents & POLLOUT) != 0) WritePending();
  if (was_up && !up_) result.news = true;
  return result;
}

void StreamLine::WritePending() {
  while (up_ && pending_pos_ < pending_.size()) {
    const char* data = pending_.data() + pending_pos_;
    const std::size_t size = pending_.size() - pending_pos_;
    const ssize_t n =
        out_is_socket_ ? ::send(fds_.out, data, size, MSG_NOSIGNAL) : ::write(fds_.out, data, size);
    if (n > 0) {
      pending_pos_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_blocked_ = true;
      break;
    }
    HangUp();  // EPIPE, ECONNRESET, EIO: the peer is gone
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

bool StreamLine::ReadAvailable() {
  bool news = false;
  std::array<uint8_t, kReadChunk> buffer{};
  for (int i = 0; i < kMaxReadsPerLook && up_; ++i) {
    const ssize_t n = ::read(fds_.in, buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t before = received_.size();
      Accept(buffer.data(), static_cast<std::size_t>(n));
      news = news || received_.size() != before;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    HangUp();  // end of file, or EIO and ECONNRESET: the peer is gone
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

void StreamLine::HangUp() {
  up_ = false;
  pending_.clear();
  pending_pos_ = 0;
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
