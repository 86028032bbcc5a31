// A line over a byte stream on host descriptors: a socket, a pipe pair, a terminal. The shared
// part of the tcp:, listen:, fd:, stdio and tty: endpoints.
//
// The descriptors are made non-blocking. Bytes the door sends go out at once when the peer
// takes them and wait in a buffer when it does not; once the buffer holds kMaxPending bytes,
// Send blocks in poll until the peer catches up or hangs up, so nothing is dropped while the
// line is up. The caller's bytes are read whenever the line is looked at and wait in a buffer
// until Receive takes them. The peer hanging up (end of file, EPIPE, ECONNRESET, EIO, POLLHUP)
// drops the carrier for good; what was still unsent is then discarded, what had arrived can
// still be received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/endpoint.h"
#include "platform/line/host_wait.h"
#include "platform/line/telnet_codec.h"

namespace platform::line {

struct StreamFds {
  int in = -1;         // read from
  int out = -1;        // written to; may be the same descriptor as in
  bool owned = false;  // closed with the line; otherwise left open with its flags put back
};

class StreamLine : public Endpoint {
 public:
  // Unsent bytes held before Send waits for the peer.
  static constexpr std::size_t kMaxPending = 64 * 1024;
  // Received bytes held for Receive; what arrives beyond it is dropped, as a UART overruns,
  // so that a caller typing ahead of a door that never reads cannot hide a hang-up.
  static constexpr std::size_t kMaxUnread = 64 * 1024;
  // How long closing the line waits for unsent bytes to go out.
  static constexpr uint64_t kCloseDrainUs = 5'000'000;

  // With telnet, the opening negotiation is queued at once. Every wait ends early once host
  // asks for a stop.
  StreamLine(StreamFds fds, bool telnet, const HostControl& host = Detached());
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override;
  // DCD while the peer has not hung up; CTS and DSR always, as a modem that is there.
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const LineFormat& format) override;
  // Returns when new bytes have arrived or the peer hung up, or at the timeout. Bytes already
  // waiting for Receive are not news. After a hang-up it just sleeps the timeout.
  void Wait(uint64_t timeout_us) override;
  void Drain(uint64_t timeout_us) override;

 protected:
  bool up() const { return up_; }
  const HostControl& host() const { return host_; }
  int in_fd() const { return fds_.in; }
  std::size_t Unsent() const { return pending_.size() - pending_pos_; }
  // Writes out what is unsent until the deadline, a hang-up or a requested stop.
  void Flush(SteadyClock::time_point deadline);
  // Wait up to a deadline; true when it ended on news.
  bool WaitForNews(SteadyClock::time_point deadline);

 private:
  struct PumpResult {
    PollOutcome outcome = PollOutcome::TimedOut;
    bool news = false;  // new bytes arrived, or the peer hung up
  };
  // One poll (waiting at most until deadline), then moves bytes both ways.
  PumpResult Pump(SteadyClock::time_point deadline);
  // Writes what the descriptor takes now.
  void WritePending();
  // Reads what has arrived; true when there was news.
  bool ReadAvailable();
  void Accept(const uint8_t* bytes, std::size_t count);
  void HangUp();
  void DiscardInput();

  StreamFds fds_;
  const HostControl& host_;
  int in_flags_ = -1;  // the descriptors' file status flags before we made them non-blocking
  int out_flags_ = -1;
  bool out_is_socket_ = false;
  bool in_is_socket_ = false;
  bool up_ = true;
  std::string pending_;  // bytes for the peer, in wire form; pending_pos_ of them written
  std::size_t pending_pos_ = 0;
  bool write_blocked_ = false;  // the last write met a full descriptor
  std::deque<uint8_t> received_;
  std::unique_ptr<TelnetCodec> telnet_;
};

}  // namespace platform::line
