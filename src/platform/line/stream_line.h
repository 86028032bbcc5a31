// A line over a byte stream on host descriptors: a socket, a pipe pair, a terminal. The shared
// part of the tcp:, listen:, fd:, stdio and tty: endpoints.
//
// Descriptors the line opened itself are non-blocking. Ones it was handed (fd:, stdio) keep
// their flags: the BBS gets them back as it gave them, even when the door is killed. On those a
// socket is read and written with per-call flags (MSG_DONTWAIT), anything else (a pipe, a
// terminal) only after poll has said that a read or a write of at most PIPE_BUF bytes can go
// ahead. The first byte after a quiet spell goes out at once; those that follow it are
// gathered and written in blocks of kWriteBlock (and at the
// flush points: Wait, Drain, Flush, a change of DTR or RTS, the carrier dropping, the close),
// so a screen costs a few system calls, not one per byte; what the peer does not take waits in
// the buffer, and once it holds kMaxPending bytes Send blocks in poll until the peer catches up
// or hangs up, so nothing is dropped while the line is up. The caller's bytes are read whenever
// the line is looked at and wait in a buffer until Receive takes them. While bytes are being
// sent, Lines and Receive look at the host at most once per kLookInterval (a zero-timeout poll
// per byte would cost more than the byte); otherwise on every call. The end of the caller's input
// (end of file) drops the carrier for good, but on a socket or a pipe the other way may still be
// open (a half-close, or standard input ended while standard output is read): what the door sent,
// and what it still sends until it returns, is written on until the peer takes it or is gone. The
// peer gone (EPIPE, ECONNRESET, EIO, POLLHUP; on a terminal also end of file) drops the carrier and
// the output with it; what was still unsent is then discarded, what had arrived can still be
// received. A write that fails for another reason (a full disk behind standard output) is the
// line's failure (Failure), and ends the line as a hang-up does.
//
// With telnet, a line on a connection the door opened (owned) starts the negotiation; on one it
// was handed, the BBS has negotiated already, and the line only speaks the protocol (IAC
// doubled, commands stripped, requests answered), so the connection is as the BBS left it.
#pragma once

#include <chrono>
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
  bool owned = false;  // opened for the line and closed with it; otherwise left as it was
};

class StreamLine : public Endpoint {
 public:
  // Bytes gathered before Send writes them.
  static constexpr std::size_t kWriteBlock = 4096;
  // Unsent bytes held before Send waits for the peer.
  static constexpr std::size_t kMaxPending = 64 * 1024;
  // While the door sends, how often the host is asked for news at most.
  static constexpr std::chrono::microseconds kLookInterval{1000};
  // Received bytes held for Receive; what arrives beyond it is dropped, as a UART overruns,
  // so that a caller typing ahead of a door that never reads cannot hide a hang-up.
  static constexpr std::size_t kMaxUnread = 64 * 1024;
  // How long closing the line waits for unsent bytes to go out.
  static constexpr uint64_t kCloseDrainUs = 5'000'000;

  // With telnet on an owned connection, the opening negotiation is queued at once. Every wait
  // ends early once host asks for a stop.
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
  void Flush() override;
  std::string Failure() const override { return failure_; }

 protected:
  // The carrier: the caller's input has not ended and the peer is there.
  bool up() const { return writable_ && !input_ended_; }
  const HostControl& host() const { return host_; }
  int in_fd() const { return fds_.in; }
  std::size_t Unsent() const { return pending_.size() - pending_pos_; }
  // Writes out what is unsent until the deadline, the peer is gone or a stop is requested.
  void FlushUntil(SteadyClock::time_point deadline);
  // Whether Lines and Receive are to ask the host now (see kLookInterval).
  bool LookDue() const;
  // Whether a look at the host can bring news: the caller is there, or a half-closed one still
  // has bytes of ours waiting for room.
  bool Watched() const { return up() || (writable_ && write_blocked_); }
  // Wait up to a deadline; true when it ended on news.
  bool WaitForNews(SteadyClock::time_point deadline);

 private:
  struct PumpResult {
    PollOutcome outcome = PollOutcome::TimedOut;
    bool news = false;  // new bytes arrived, or the peer hung up
  };
  // One poll (waiting at most until deadline), then moves bytes both ways: what has arrived in,
  // and out what is gathered when write is set or an earlier write met a full descriptor.
  PumpResult Pump(SteadyClock::time_point deadline, bool write);
  // Writes what the descriptor takes now.
  void WritePending();
  // Reads what has arrived (a bounded amount, or to_end all of it when the peer has stopped
  // sending); true when there was news.
  bool ReadAvailable(bool to_end);
  void Accept(const uint8_t* bytes, std::size_t count);
  // The caller's input ended: no carrier, the output stays (not on a terminal: a hang-up).
  void EndOfInput();
  // The peer is gone: no carrier and no output.
  void HangUp();
  // A write failed for a reason that is not the peer's: the failure, and a hang-up.
  void Fail(int error);
  void DiscardInput();

  // How a descriptor is read and written without waiting.
  enum class Io {
    Own,     // non-blocking, opened by or for the line
    Socket,  // handed over: per-call MSG_DONTWAIT
    Polled,  // handed over, not a socket: poll first, then one bounded call
  };
  ssize_t ReadSome(uint8_t* buffer, std::size_t size);
  ssize_t WriteSome(const char* data, std::size_t size);

  StreamFds fds_;
  const HostControl& host_;
  Io in_io_ = Io::Own;
  Io out_io_ = Io::Own;
  bool out_is_socket_ = false;
  bool in_is_socket_ = false;
  bool input_ended_ = false;  // end of file was read
  bool writable_ = true;      // the output still reaches the peer
  bool half_close_ = true;    // end of input leaves the output (not a terminal)
  std::string failure_;
  std::string pending_;  // bytes for the peer, in wire form; pending_pos_ of them written
  std::size_t pending_pos_ = 0;
  bool write_blocked_ = false;    // the last write met a full descriptor
  bool sent_since_look_ = false;  // Send was called since the host was last asked for news
  SteadyClock::time_point last_look_{};
  SteadyClock::time_point last_write_{};  // when bytes were last handed to the host
  std::deque<uint8_t> received_;
  std::unique_ptr<TelnetCodec> telnet_;
};

}  // namespace platform::line
