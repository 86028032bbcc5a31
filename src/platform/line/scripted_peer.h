// An in-memory far end of a serial line for tests: a script of bytes arriving and modem lines
// moving at chosen virtual times, and a record of everything the PC sent, with the virtual
// time at which each byte finished leaving the UART.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/line/endpoint.h"

namespace platform::line {

class ScriptedPeer : public Endpoint {
 public:
  static constexpr uint8_t kXon = 0x11;
  static constexpr uint8_t kXoff = 0x13;

  struct SentByte {
    uint8_t byte = 0;
    uint64_t at_us = 0;
    bool operator==(const SentByte&) const = default;
  };

  // A modem with a caller on line: DCD, CTS and DSR on, no ring.
  static ModemLines Connected() { return ModemLines{true, true, true, false}; }

  explicit ScriptedPeer(ModemLines initial = Connected()) : lines_(initial) {}

  // The script. Times are virtual microseconds; events may be given in any order.
  // Bytes that reach the PC's receiver from at_us on, in the order given.
  void Inject(uint64_t at_us, std::string_view bytes);
  void InjectByte(uint64_t at_us, uint8_t byte);
  void InjectXoff(uint64_t at_us) { InjectByte(at_us, kXoff); }
  void InjectXon(uint64_t at_us) { InjectByte(at_us, kXon); }
  void SetDcd(uint64_t at_us, bool on) { Change(at_us, Signal::Dcd, on); }
  void SetCts(uint64_t at_us, bool on) { Change(at_us, Signal::Cts, on); }
  void SetDsr(uint64_t at_us, bool on) { Change(at_us, Signal::Dsr, on); }
  void SetRi(uint64_t at_us, bool on) { Change(at_us, Signal::Ri, on); }
  // The caller hangs up (carrier drops) as soon as it has received this many bytes.
  void HangUpAfter(std::size_t bytes) { hang_up_after_ = bytes; }
  // A peer with hardware flow control sends nothing while the PC holds RTS low.
  void set_honour_rts(bool on) { honour_rts_ = on; }

  // What happened.
  const std::vector<SentByte>& sent() const { return sent_; }
  std::string sent_text() const;
  std::optional<uint64_t> hung_up_at_us() const { return hung_up_at_us_; }
  std::size_t pending_input() const { return input_.size(); }
  // Every byte the PC has taken off the line so far, in the order it took them.
  const std::vector<uint8_t>& taken() const { return taken_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  // Every DTR/RTS setting and every frame the PC announced, in order.
  const std::vector<std::pair<bool, bool>>& controls() const { return controls_; }
  const std::vector<LineFormat>& formats() const { return formats_; }

  // Endpoint.
  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override;
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const LineFormat& format) override { formats_.push_back(format); }

 private:
  enum class Signal { Dcd, Cts, Dsr, Ri };
  struct Arrival {
    uint64_t at_us;
    uint8_t byte;
  };
  struct LineChange {
    uint64_t at_us;
    Signal signal;
    bool on;
  };

  void Change(uint64_t at_us, Signal signal, bool on);
  void Apply(const LineChange& change);
  void ApplyChangesUntil(uint64_t now_us);

  ModemLines lines_;
  std::deque<Arrival> input_;       // by time, then in the order injected
  std::deque<LineChange> changes_;  // by time, then in the order scripted
  std::vector<SentByte> sent_;
  std::vector<uint8_t> taken_;
  std::optional<std::size_t> hang_up_after_;
  std::optional<uint64_t> hung_up_at_us_;
  bool honour_rts_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  std::vector<std::pair<bool, bool>> controls_;
  std::vector<LineFormat> formats_;
};

}  // namespace platform::line
