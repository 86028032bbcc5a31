#include "platform/pc/uart16550.h"

#include <algorithm>
#include <bit>

namespace platform::pc {

namespace {

constexpr uint8_t kMcrImplemented = 0x1F;
constexpr std::array<uint8_t, 4> kTriggerLevels = {1, 4, 8, 14};  // FCR bits 7-6

// The interrupt causes in the order of priority the IIR reports them in, each with the IER bit
// that enables it; bit i of a cause mask is row i.
struct CauseRow {
  uint8_t enabled_by;
  uint8_t iir;
};
constexpr std::array<CauseRow, 5> kCauses = {{
    {Uart16550::kIerLineStatus, Uart16550::kIirLineStatus},      // overrun
    {Uart16550::kIerReceivedData, Uart16550::kIirReceivedData},  // data at the trigger level
    {Uart16550::kIerReceivedData, Uart16550::kIirTimeout},       // character time-out
    {Uart16550::kIerThrEmpty, Uart16550::kIirThrEmpty},
    {Uart16550::kIerModemStatus, Uart16550::kIirModemStatus},
}};

// The causes each IER value enables, as a mask of kCauses rows.
constexpr std::array<uint8_t, Uart16550::kIerImplemented + 1u> kCausesEnabledBy = [] {
  std::array<uint8_t, Uart16550::kIerImplemented + 1u> masks{};
  for (std::size_t ier = 0; ier < masks.size(); ++ier) {
    for (std::size_t row = 0; row < kCauses.size(); ++row) {
      if ((ier & kCauses[row].enabled_by) != 0) masks[ier] |= static_cast<uint8_t>(1u << row);
    }
  }
  return masks;
}();

uint8_t LinesToMsr(const line::ModemLines& m) {
  return static_cast<uint8_t>((m.cts ? Uart16550::kMsrCts : 0) | (m.dsr ? Uart16550::kMsrDsr : 0) |
                              (m.ri ? Uart16550::kMsrRi : 0) | (m.dcd ? Uart16550::kMsrDcd : 0));
}

bool SameFormat(const line::LineFormat& a, const line::LineFormat& b) {
  return a.bits_per_second == b.bits_per_second && a.data_bits == b.data_bits &&
         a.parity == b.parity && a.stop_bits == b.stop_bits;
}

}  // namespace

// The IIR's cause bits for every mask of pending causes: the highest-priority cause's.
const std::array<uint8_t, Uart16550::kCauseMasks> Uart16550::kIirOfCauses = [] {
  static_assert(kCauseMasks == 1u << kCauses.size());
  static_assert(kCauses[std::countr_zero(kThrEmptyCause)].iir == kIirThrEmpty);
  std::array<uint8_t, kCauseMasks> ids{};
  ids[0] = kIirNone;
  for (std::size_t mask = 1; mask < ids.size(); ++mask)
    ids[mask] = kCauses[static_cast<std::size_t>(std::countr_zero(mask))].iir;
  return ids;
}();

Uart16550::Uart16550(VirtualClock& clock, PicIrqLine& irq, line::Endpoint* line, uint8_t start_mcr)
    : clock_(clock),
      irq_(irq),
      line_(line),
      tx_timer_(clock, Timer::Kind::Active, [this] { return OnTransmitDone(); }),
      sample_timer_(clock, Timer::Kind::Passive, [this] { return OnSample(); }),
      timeout_timer_(clock, Timer::Kind::Active, [this] { return OnTimeout(); }) {
  s_.mcr = start_mcr & kMcrImplemented;
  char_time_ns_ = WorkOutCharacterTimeNs();
  if (line_ == nullptr) return;
  // Power-on: the inputs are what they are, no change has been seen yet. The frame is
  // announced once a program sets one; until then the line keeps the speed it has.
  s_.msr_lines = LinesToMsr(line_->Lines(clock_.now_us()));
  AnnounceControl();
  sample_timer_.Arm(clock_.now_ns() + kLineSamplePeriodNs);
}

uint8_t Uart16550::ReadOther(Register reg) {
  switch (reg) {
    case Register::Data:
      return dlab() ? static_cast<uint8_t>(s_.divisor & 0xFF) : ReadRbr();
    case Register::InterruptEnable:
      return dlab() ? static_cast<uint8_t>(s_.divisor >> 8) : s_.ier;
    case Register::InterruptId:
      return ReadIir();
    case Register::LineControl:
      return s_.lcr;
    case Register::ModemControl:
      return s_.mcr;
    case Register::LineStatus:
      return ReadLsr();
    case Register::ModemStatus:
      return ReadMsr();
    case Register::Scratch:
      return s_.scr;
  }
  return 0xFF;
}

void Uart16550::WriteOther(Register reg, uint8_t value) {
  switch (reg) {
    case Register::Data:
      if (dlab()) {
        s_.divisor = static_cast<uint16_t>((s_.divisor & 0xFF00) | value);
        char_time_ns_ = WorkOutCharacterTimeNs();
      } else {
        WriteThr(value);
      }
      break;
    case Register::InterruptEnable:
      if (dlab()) {
        s_.divisor = static_cast<uint16_t>((s_.divisor & 0x00FF) | (value << 8));
        char_time_ns_ = WorkOutCharacterTimeNs();
      } else {
        WriteIer(value);
      }
      break;
    case Register::InterruptId:
      WriteFcr(value);
      break;
    case Register::LineControl:
      WriteLcr(value);
      break;
    case Register::ModemControl:
      WriteMcr(value);
      break;
    case Register::LineStatus:
    case Register::ModemStatus:
      break;  // factory test use only; writes change nothing here
    case Register::Scratch:
      s_.scr = value;
      break;
  }
}

uint8_t Uart16550::PendingCauses() const {
  // Each condition, as 0 or 1, at its row of kCauses; then only those IER enables.
  const unsigned data_at_trigger = s_.rx.size() >= (s_.fifos_enabled ? s_.rx_trigger : 1u);
  const unsigned holding = static_cast<unsigned>(s_.overrun) | (data_at_trigger << 1) |
                           (static_cast<unsigned>(s_.timeout_pending) << 2) |
                           (static_cast<unsigned>(s_.thre_pending) << 3) |
                           (static_cast<unsigned>(s_.msr_deltas != 0) << 4);
  return static_cast<uint8_t>(holding & kCausesEnabledBy[s_.ier]);
}

uint8_t Uart16550::PeekLsr() const {
  uint8_t lsr = 0;
  if (!s_.rx.empty()) lsr |= kLsrDataReady;
  if (s_.overrun) lsr |= kLsrOverrun;
  if (s_.tx.empty()) lsr |= kLsrThrEmpty;
  if (s_.tx.empty() && !s_.tsr_busy) lsr |= kLsrTransmitterEmpty;
  return lsr;
}

uint64_t Uart16550::WorkOutCharacterTimeNs() const {
  const uint64_t data_bits = 5 + (s_.lcr & 0x03);
  const uint64_t parity_bits = (s_.lcr & kLcrParityEnable) ? 1 : 0;
  // Two stop bits are one and a half with 5-bit words. Counted in half bits.
  uint64_t stop_halves = 2;
  if (s_.lcr & kLcrTwoStopBits) stop_halves = data_bits == 5 ? 3 : 4;
  const uint64_t half_bits = 2 * (1 + data_bits + parity_bits) + stop_halves;
  // A divisor of 0 lets the 16-bit counter run through all of its values.
  const uint64_t divisor = s_.divisor != 0 ? s_.divisor : 0x10000;
  return half_bits * divisor * kNanosPerSecond / (2 * kBaudClock);
}

line::LineFormat Uart16550::Format() const {
  line::LineFormat f;
  const uint32_t divisor = s_.divisor != 0 ? s_.divisor : 0x10000;
  f.bits_per_second = std::max<uint32_t>(1, kBaudClock / divisor);
  f.data_bits = static_cast<uint8_t>(5 + (s_.lcr & 0x03));
  if (!(s_.lcr & kLcrParityEnable)) {
    f.parity = 'N';
  } else if (s_.lcr & kLcrStickParity) {
    f.parity = (s_.lcr & kLcrEvenParity) ? 'S' : 'M';
  } else {
    f.parity = (s_.lcr & kLcrEvenParity) ? 'E' : 'O';
  }
  f.stop_bits = (s_.lcr & kLcrTwoStopBits) ? 2 : 1;
  return f;
}

// Inline in each of its few callers: an MSR read, which a driver makes for every character,
// needs no call for it.
[[gnu::always_inline]] bool Uart16550::SampleLines() {
  uint8_t lines = 0;
  if (loopback()) {
    // The modem outputs drive the modem inputs inside the part.
    if (s_.mcr & kMcrRts) lines |= kMsrCts;
    if (s_.mcr & kMcrDtr) lines |= kMsrDsr;
    if (s_.mcr & kMcrOut1) lines |= kMsrRi;
    if (s_.mcr & kMcrOut2) lines |= kMsrDcd;
  } else if (line_ != nullptr) {
    lines = LinesToMsr(line_->Lines(clock_.now_us()));
  }
  const uint8_t changes = lines ^ s_.msr_lines;
  if (changes == 0) return false;
  if (changes & kMsrCts) s_.msr_deltas |= kMsrDeltaCts;
  if (changes & kMsrDsr) s_.msr_deltas |= kMsrDeltaDsr;
  if (changes & kMsrDcd) s_.msr_deltas |= kMsrDeltaDcd;
  // TERI: only the end of a ring counts.
  if ((changes & kMsrRi) && !(lines & kMsrRi)) s_.msr_deltas |= kMsrTrailingRi;
  s_.msr_lines = lines;
  return true;
}

uint8_t Uart16550::ReadRbr() {
  if (!s_.rx.empty()) s_.rbr = s_.rx.pop();
  s_.timeout_pending = false;
  RestartTimeout();
  UpdateIrq();
  return s_.rbr;
}

uint8_t Uart16550::ReadLsr() {
  const uint8_t lsr = PeekLsr();
  // Only clearing an overrun can change the interrupt state.
  const bool had_overrun = s_.overrun;
  s_.overrun = false;
  if (had_overrun) UpdateIrq();
  return lsr;
}

uint8_t Uart16550::ReadMsr() {
  SampleLines();
  const uint8_t msr = static_cast<uint8_t>(s_.msr_lines | s_.msr_deltas);
  // Only clearing delta bits can change the interrupt state (every other change has already
  // been through UpdateIrq).
  const bool had_deltas = s_.msr_deltas != 0;
  s_.msr_deltas = 0;
  if (had_deltas) UpdateIrq();
  return msr;
}

void Uart16550::WriteThrChange(uint8_t value) {
  if (s_.tx.size() >= capacity()) {
    // A full FIFO ignores the byte; without FIFOs the holding register is overwritten.
    if (!s_.fifos_enabled) {
      s_.tx.clear();
      s_.tx.push(value);
    }
  } else {
    s_.tx.push(value);
  }
  // Of the interrupt causes only THR empty depends on the transmitter. A driver writes THR
  // after reading IIR has already taken the condition back, so mostly nothing changes.
  const bool thre_before = s_.thre_pending;
  s_.thre_pending = false;
  StartTransmitter();
  if (s_.thre_pending != thre_before) UpdateThrEmpty();
}

void Uart16550::WriteIerChange(uint8_t value) {
  const uint8_t old_ier = s_.ier;
  const bool old_thre = s_.thre_pending;
  s_.ier = value & kIerImplemented;
  if ((s_.ier & kIerThrEmpty) && s_.tx.empty()) s_.thre_pending = true;
  // Drivers often write back the value IER already has.
  if (s_.ier != old_ier) {
    UpdateIrq();
  } else if (s_.thre_pending != old_thre) {
    UpdateThrEmpty();
  }
}

void Uart16550::WriteFcr(uint8_t value) {
  const bool enable = (value & kFcrEnable) != 0;
  if (enable != s_.fifos_enabled) {
    // Switching the FIFOs on or off empties both; the first THR-empty interrupt after it
    // comes at once.
    s_.fifos_enabled = enable;
    s_.rx.clear();
    s_.tx.clear();
    s_.timeout_pending = false;
    timeout_timer_.Disarm();
    s_.thre_pending = true;
  }
  // The other bits are only taken while FCR bit 0 is written as 1.
  if (enable) {
    if (value & kFcrClearReceive) {
      s_.rx.clear();
      s_.timeout_pending = false;
      timeout_timer_.Disarm();
    }
    if ((value & kFcrClearTransmit) && !s_.tx.empty()) {
      s_.tx.clear();
      s_.thre_pending = true;
    }
    s_.rx_trigger = kTriggerLevels[value >> 6];
  }
  UpdateIrq();
}

void Uart16550::WriteLcr(uint8_t value) {
  s_.lcr = value;
  char_time_ns_ = WorkOutCharacterTimeNs();
  // Drivers program the divisor with DLAB set; the frame is final once DLAB is clear again.
  if (!dlab()) AnnounceFormat();
}

void Uart16550::WriteMcr(uint8_t value) {
  s_.mcr = value & kMcrImplemented;
  SampleLines();
  AnnounceControl();
  UpdateIrq();
}

void Uart16550::StartTransmitter() {
  if (s_.tsr_busy || s_.tx.empty()) return;
  s_.tsr = s_.tx.pop();
  s_.tsr_busy = true;
  tx_timer_.Arm(clock_.now_ns() + CharacterTimeNs());
  if (s_.tx.empty()) s_.thre_pending = true;
}

bool Uart16550::OnTransmitDone() {
  s_.tsr_busy = false;
  if (loopback()) {
    // The serial output is held marking; the byte goes straight to the receiver.
    ReceiveByte(s_.tsr);
  } else if (line_ != nullptr) {
    line_->Send(s_.tsr, clock_.now_us());
  }
  // Of the causes only THR empty follows the transmitter (a byte looped back has been through
  // UpdateIrq already), and it can only have come: the next byte left the FIFO empty.
  const bool thre_before = s_.thre_pending;
  StartTransmitter();
  if (s_.thre_pending != thre_before) ThrEmptyRaised();
  return true;
}

void Uart16550::ReceiveByte(uint8_t byte) {
  if (s_.rx.size() >= capacity()) {
    // Overrun: a full FIFO loses the new byte; without FIFOs it replaces the unread one.
    s_.overrun = true;
    if (!s_.fifos_enabled) {
      s_.rx.clear();
      s_.rx.push(byte);
    }
  } else {
    s_.rx.push(byte);
  }
  s_.timeout_pending = false;
  RestartTimeout();
  UpdateIrq();
}

bool Uart16550::OnSample() {
  bool changed = SampleLines();
  bool received = false;
  const uint64_t now = clock_.now_ns();
  if (receiver_connected_ && !loopback() && now >= rx_ready_ns_) {
    if (const auto byte = line_->Receive(clock_.now_us())) {
      ReceiveByte(*byte);
      // Bytes follow each other at most one character time apart.
      rx_ready_ns_ = now + CharacterTimeNs();
      received = true;
    }
  }
  sample_timer_.Arm(received ? rx_ready_ns_ : now + kLineSamplePeriodNs);
  if (changed) UpdateIrq();
  return changed || received;
}

bool Uart16550::OnTimeout() {
  if (!s_.fifos_enabled || s_.rx.empty()) return false;
  s_.timeout_pending = true;
  UpdateIrq();
  return true;
}

void Uart16550::RestartTimeout() {
  if (s_.fifos_enabled && !s_.rx.empty()) {
    timeout_timer_.Arm(clock_.now_ns() + kTimeoutCharacters * CharacterTimeNs());
  } else {
    timeout_timer_.Disarm();
  }
}

void Uart16550::AnnounceFormat() {
  if (line_ == nullptr) return;
  const line::LineFormat format = Format();
  if (format_announced_ && SameFormat(format, announced_format_)) return;
  format_announced_ = true;
  announced_format_ = format;
  line_->SetFormat(format);
}

void Uart16550::AnnounceControl() {
  if (line_ == nullptr) return;
  // In loopback the modem outputs are held inactive.
  const bool dtr = !loopback() && (s_.mcr & kMcrDtr);
  const bool rts = !loopback() && (s_.mcr & kMcrRts);
  if (control_announced_ && dtr == announced_dtr_ && rts == announced_rts_) return;
  control_announced_ = true;
  announced_dtr_ = dtr;
  announced_rts_ = rts;
  line_->SetControl(dtr, rts);
}

void Uart16550::UpdateIrq() {
  pending_ = PendingCauses();
  DriveIrq();
}

void Uart16550::UpdateThrEmpty() {
  const uint8_t thr_empty =
      s_.thre_pending && (s_.ier & kIerThrEmpty) != 0 ? kThrEmptyCause : uint8_t{0};
  pending_ = static_cast<uint8_t>((pending_ & ~kThrEmptyCause) | thr_empty);
  DriveIrq();
}

void Uart16550::DriveIrq() {
  // The line itself ignores a level it is already driven at.
  irq_.Set(IrqGateOpen() && pending_ != 0);
}

}  // namespace platform::pc
