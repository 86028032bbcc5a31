/*
 * Serves INT 14h calls as a FOSSIL driver, with a queue in each direction between the program and
 * the line. Call picks the Port from DX and the action from AH, and puts any result in the
 * registers. Output passes from Put through a queue to the line, one character per run of
 * tx_timer_; input is fetched by sample_timer_ while the port is active and queued for Take or
 * Peek. Both directions are paced on the virtual clock, so the functions that wait must keep
 * calling relax() for the timers to run.
 */
#include "platform/pc/fossil_service.h"

#include <algorithm>
#include <optional>

namespace platform::pc {

namespace {

// Function 00h AL bits 7-5. Codes 0 and 1 stand for the BIOS's 110 and 150 bit/s, which
// FOSSIL drivers replace with 19200 and 38400.
constexpr std::array<uint32_t, 8> kSpeeds = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
// AL bits 4-3: none, odd, none, even.
constexpr std::array<char, 4> kParities = {'N', 'O', 'N', 'E'};
constexpr line::LineFormat kStartFormat = {9600, 8, 'N', 1};
constexpr uint16_t kNoCharacter = 0xFFFF;

enum class Function : uint8_t {
  SetParameters = 0x00,
  TransmitWait = 0x01,
  ReceiveWait = 0x02,
  Status = 0x03,
  Initialise = 0x04,
  Deinitialise = 0x05,
  SetDtr = 0x06,
  FlushOutput = 0x08,
  PurgeOutput = 0x09,
  PurgeInput = 0x0A,
  TransmitNoWait = 0x0B,
  Peek = 0x0C,
  WriteBlock = 0x19,
};

}  // namespace

// One port: its buffers, its line and the pace of its characters.
class FossilService::Port {
 public:
  // The line may be null: output is then still queued and paced but goes nowhere, no input
  // arrives, and Status shows no modem signals.
  Port(VirtualClock& clock, line::Endpoint* line)
      : clock_(clock),
        line_(line),
        tx_timer_(clock, Timer::Kind::Active, [this] { return OnSent(); }),
        sample_timer_(clock, Timer::Kind::Passive, [this] { return OnSample(); }) {}

  // An idle port with only carrier present gives 6088h: room and empty in AH (20h + 40h), the
  // fixed bit and DCD in AL (08h + 80h). The overrun bit stays clear, because OnSample takes
  // nothing while the input buffer is full.
  uint16_t Status() {
    uint8_t ah = 0;
    if (!in_.empty()) ah |= kInputAvailable;
    if (has_room()) ah |= kOutputRoom;
    if (drained()) ah |= kOutputEmpty;
    uint8_t al = kAlwaysSet;
    if (line_ != nullptr) {
      const line::ModemLines m = line_->Lines(clock_.now_us());
      if (m.cts) al |= kCts;
      if (m.dsr) al |= kDsr;
      if (m.ri) al |= kRi;
      if (m.dcd) al |= kDcd;
    }
    return static_cast<uint16_t>((ah << 8) | al);
  }

  // AL=3Ah is 001 11 0 10 in binary: speed code 1 (38400), even parity, one stop bit, 5 + 2 = 7
  // data bits. A character already being sent keeps the time it was given.
  void SetParameters(uint8_t al) {
    format_.bits_per_second = kSpeeds[al >> 5];
    format_.parity = kParities[(al >> 3) & 3];
    format_.stop_bits = (al & 0x04) ? 2 : 1;
    format_.data_bits = static_cast<uint8_t>(5 + (al & 0x03));
    if (line_ != nullptr) line_->SetFormat(format_);
  }

  void Activate() {
    active_ = true;
    dtr_ = true;
    Announce();
    // A repeated initialise leaves a running sample schedule as it is.
    if (!sample_timer_.armed()) sample_timer_.Arm(clock_.now_ns() + kLineSamplePeriodNs);
  }
  void Deactivate() {
    // DTR stays as it is; output already taken keeps draining.
    active_ = false;
    sample_timer_.Disarm();
    Announce();
  }
  void SetDtr(bool on) {
    dtr_ = on;
    Announce();
  }

  bool has_room() const { return out_.size() < kOutputBufferSize; }
  bool has_input() const { return !in_.empty(); }
  // The queue is already empty while the last character is being sent, so sending_ has to be
  // checked too.
  bool drained() const { return out_.empty() && !sending_; }

  bool Put(uint8_t byte) {
    if (!has_room()) return false;
    out_.push_back(byte);
    StartSending();
    return true;
  }
  // Needs a character in the buffer, since front() on an empty deque is undefined; Call waits for
  // has_input() first.
  uint8_t Take() {
    const uint8_t byte = in_.front();
    in_.pop_front();
    return byte;
  }
  std::optional<uint8_t> Peek() const {
    if (in_.empty()) return std::nullopt;
    return in_.front();
  }
  // The character already on the line finishes.
  void PurgeOutput() { out_.clear(); }
  void PurgeInput() { in_.clear(); }

  PortView View() const {
    return PortView{active_, dtr_, format_, out_.size(), sending_, in_.size()};
  }

 private:
  // Counts the start bit, data, parity and stop bits: 8N1 at 9600 is 10 bits, about 1.04 ms. The
  // division is sound because the speed comes from kSpeeds or kStartFormat, neither of which holds
  // a zero.
  uint64_t CharacterTimeNs() const {
    const uint64_t bits =
        1 + format_.data_bits + (format_.parity == 'N' ? 0 : 1) + format_.stop_bits;
    return bits * kNanosPerSecond / format_.bits_per_second;
  }

  // Moves the next character out of the queue as its sending begins, which frees a place at once
  // and puts the character beyond the reach of PurgeOutput. Does nothing while another is being
  // sent, so Put can call it after each byte.
  void StartSending() {
    if (sending_ || out_.empty()) return;
    on_line_ = out_.front();
    out_.pop_front();
    sending_ = true;
    tx_timer_.Arm(clock_.now_ns() + CharacterTimeNs());
  }

  bool OnSent() {
    // Cleared before StartSending, which would otherwise return at once and leave the queue stuck.
    // The byte reaches the line here, at the end of its character time.
    sending_ = false;
    if (line_ != nullptr) line_->Send(on_line_, clock_.now_us());
    StartSending();
    return true;
  }

  bool OnSample() {
    if (!active_) return false;
    const uint64_t now = clock_.now_ns();
    bool received = false;
    // A full buffer leaves the caller's bytes on the line, where nothing is lost.
    if (line_ != nullptr && in_.size() < kInputBufferSize && now >= rx_ready_ns_) {
      if (const auto byte = line_->Receive(clock_.now_us())) {
        in_.push_back(*byte);
        // Input comes no faster than the set speed, however quickly the line could supply it.
        rx_ready_ns_ = now + CharacterTimeNs();
        received = true;
      }
    }
    // The timer is armed again from its own callback, which keeps sampling going until Deactivate.
    // After a byte the next look is one character time away, otherwise one sample period.
    sample_timer_.Arm(received ? rx_ready_ns_ : now + kLineSamplePeriodNs);
    return received;
  }

  // RTS says the port takes input, which it does while in use.
  void Announce() {
    if (line_ != nullptr) line_->SetControl(dtr_, active_);
  }

  VirtualClock& clock_;
  line::Endpoint* line_;
  bool active_ = false;
  bool dtr_ = false;
  line::LineFormat format_ = kStartFormat;
  std::deque<uint8_t> out_;  // at most kOutputBufferSize
  std::deque<uint8_t> in_;   // at most kInputBufferSize
  bool sending_ = false;
  uint8_t on_line_ = 0;
  uint64_t rx_ready_ns_ = 0;
  Timer tx_timer_;
  Timer sample_timer_;
};

FossilService::FossilService(VirtualClock& clock, Machine& machine,
                             const std::array<line::Endpoint*, kPorts>& lines, LineClaim claim)
    : machine_(machine), claim_(std::move(claim)) {
  for (std::size_t i = 0; i < kPorts; ++i)
    ports_[i] = std::make_unique<Port>(clock, lines[i]);
}

FossilService::~FossilService() = default;

FossilService::PortView FossilService::port(std::size_t index) const {
  return ports_[index]->View();
}

bool FossilService::drained() const {
  for (const auto& p : ports_) {
    if (!p->drained()) return false;
  }
  return true;
}

uint16_t FossilService::Status(std::size_t index) {
  return ports_[index]->Status();
}

void FossilService::Call(Registers& r) {
  // The fixed underlying type makes this cast valid for an AH value without an enumerator; such a
  // call ends in the default case.
  const auto function = static_cast<Function>(r.ah());
  if (r.dx == kNoPort && function == Function::Initialise) {
    // The presence check: answer without touching any port.
    r.ax = kSignature;
    r.bx = static_cast<uint16_t>((kRevision << 8) | kHighestFunction);
    return;
  }
  if (r.dx >= kPorts) return;
  const std::size_t index = r.dx;
  Port& p = *ports_[index];
  switch (function) {
    case Function::SetParameters:
      p.SetParameters(r.al());
      r.ax = p.Status();
      break;
    case Function::TransmitWait:
      while (!p.has_room())
        machine_.relax();
      // The result can be ignored: nothing runs between the last has_room() check and this call.
      p.Put(r.al());
      r.ax = p.Status();
      break;
    case Function::ReceiveWait:
      while (!p.has_input())
        machine_.relax();
      r.ax = p.Take();
      break;
    case Function::Status:
      r.ax = p.Status();
      break;
    case Function::Initialise:
      p.Activate();
      // Pc uses the claim to disconnect this port's UART receiver, so that two readers do not
      // share out the caller's bytes between them.
      if (claim_) claim_(index, true);
      r.ax = kSignature;
      r.bx = static_cast<uint16_t>((kRevision << 8) | kHighestFunction);
      break;
    case Function::Deinitialise:
      p.Deactivate();
      if (claim_) claim_(index, false);
      break;
    case Function::SetDtr:
      p.SetDtr(r.al() != 0);
      break;
    case Function::FlushOutput:
      while (!p.drained())
        machine_.relax();
      break;
    case Function::PurgeOutput:
      p.PurgeOutput();
      break;
    case Function::PurgeInput:
      p.PurgeInput();
      break;
    case Function::TransmitNoWait:
      r.ax = p.Put(r.al()) ? 1 : 0;
      break;
    case Function::Peek: {
      const auto next = p.Peek();
      // FFFFh cannot be mistaken for a character, as those run from 0000h to 00FFh.
      r.ax = next ? *next : kNoCharacter;
      break;
    }
    case Function::WriteBlock: {
      // Never beyond the buffer the caller passed, whatever CX says.
      const std::size_t offered = std::min<std::size_t>(r.cx, r.es_di.size());
      uint16_t taken = 0;
      // Stops at the first byte refused, without waiting. With 8190 bytes queued, a character
      // being sent and 5 offered, 2 are taken and AX=2, so the caller has to offer the other 3
      // again.
      while (taken < offered && p.Put(r.es_di[taken]))
        ++taken;
      r.ax = taken;
      break;
    }
    default:
      break;
  }
}

}  // namespace platform::pc
