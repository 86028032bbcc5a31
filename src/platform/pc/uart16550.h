// One PC serial port: a 16550A UART with its baud generator at 1.8432 MHz, its INTR output
// gated onto the bus IRQ line by OUT2 as on every PC serial adapter, and its serial side
// wired to a line::Endpoint.
//
// References:
//  - National Semiconductor, PC16550D Universal Asynchronous Receiver/Transmitter with FIFOs,
//    datasheet: register map and DLAB, IIR priorities and reset conditions, FCR and the
//    receiver trigger levels, the character time-out, LSR and MSR bits, loopback.
//  - National Semiconductor, INS8250A/NS16450 datasheet: the same registers without FIFOs,
//    the THRE interrupt raised by enabling it while the holding register is empty.
//  - IBM, Personal Computer AT Technical Reference, asynchronous communications adapter: the
//    OUT2 gate between INTR and the IRQ line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/line/endpoint.h"
#include "platform/pc/pic.h"
#include "platform/pc/virtual_clock.h"

namespace platform::pc {

// A byte queue of at most 16 entries: a FIFO, or with FIFOs off the single holding register.
class ByteFifo {
 public:
  static constexpr std::size_t kCapacity = 16;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() { count_ = 0; }
  // Callers check the size first; a push onto a full queue is ignored.
  void push(uint8_t byte) {
    if (count_ == kCapacity) return;
    bytes_[(head_ + count_) % kCapacity] = byte;
    ++count_;
  }
  uint8_t pop() {
    if (count_ == 0) return 0;
    const uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return byte;
  }

 private:
  std::array<uint8_t, kCapacity> bytes_{};
  std::size_t head_ = 0;  // oldest entry
  std::size_t count_ = 0;
};

class Uart16550 {
 public:
  // Offsets from the base address. Offsets 0 and 1 reach the divisor latch while LCR bit 7
  // (DLAB) is set; offset 2 reads IIR and writes FCR.
  enum class Register : uint8_t {
    Data = 0,             // read RBR, write THR; DLL with DLAB
    InterruptEnable = 1,  // IER; DLM with DLAB
    InterruptId = 2,      // read IIR, write FCR
    LineControl = 3,      // LCR
    ModemControl = 4,     // MCR
    LineStatus = 5,       // LSR
    ModemStatus = 6,      // MSR
    Scratch = 7,          // SCR
  };

  static constexpr uint32_t kBaudClock = 115200;  // 1.8432 MHz crystal / 16
  // How often an idle receiver looks at the line for a byte or a modem-line change. Once a
  // byte has come, it looks again as soon as the next one can have been shifted in.
  static constexpr uint64_t kLineSamplePeriodNs = kNanosPerMilli;
  // No byte in or out of a non-empty receive FIFO for this many characters: time-out.
  static constexpr uint64_t kTimeoutCharacters = 4;

  // IER bits.
  static constexpr uint8_t kIerReceivedData = 0x01;
  static constexpr uint8_t kIerThrEmpty = 0x02;
  static constexpr uint8_t kIerLineStatus = 0x04;
  static constexpr uint8_t kIerModemStatus = 0x08;
  static constexpr uint8_t kIerImplemented = 0x0F;  // the upper half reads 0
  // IIR values (bits 3-0) in priority order, and the FIFO bits.
  static constexpr uint8_t kIirNone = 0x01;
  static constexpr uint8_t kIirLineStatus = 0x06;
  static constexpr uint8_t kIirReceivedData = 0x04;
  static constexpr uint8_t kIirTimeout = 0x0C;
  static constexpr uint8_t kIirThrEmpty = 0x02;
  static constexpr uint8_t kIirModemStatus = 0x00;
  static constexpr uint8_t kIirFifosEnabled = 0xC0;
  static constexpr uint8_t kIirCauseMask = 0x0F;
  // FCR bits.
  static constexpr uint8_t kFcrEnable = 0x01;
  static constexpr uint8_t kFcrClearReceive = 0x02;
  static constexpr uint8_t kFcrClearTransmit = 0x04;
  // LCR bits.
  static constexpr uint8_t kLcrTwoStopBits = 0x04;
  static constexpr uint8_t kLcrParityEnable = 0x08;
  static constexpr uint8_t kLcrEvenParity = 0x10;
  static constexpr uint8_t kLcrStickParity = 0x20;
  static constexpr uint8_t kLcrDlab = 0x80;
  // MCR bits.
  static constexpr uint8_t kMcrDtr = 0x01;
  static constexpr uint8_t kMcrRts = 0x02;
  static constexpr uint8_t kMcrOut1 = 0x04;
  static constexpr uint8_t kMcrOut2 = 0x08;
  static constexpr uint8_t kMcrLoop = 0x10;
  // LSR bits.
  static constexpr uint8_t kLsrDataReady = 0x01;
  static constexpr uint8_t kLsrOverrun = 0x02;
  static constexpr uint8_t kLsrThrEmpty = 0x20;
  static constexpr uint8_t kLsrTransmitterEmpty = 0x40;
  // MSR bits.
  static constexpr uint8_t kMsrDeltaCts = 0x01;
  static constexpr uint8_t kMsrDeltaDsr = 0x02;
  static constexpr uint8_t kMsrTrailingRi = 0x04;
  static constexpr uint8_t kMsrDeltaDcd = 0x08;
  static constexpr uint8_t kMsrCts = 0x10;
  static constexpr uint8_t kMsrDsr = 0x20;
  static constexpr uint8_t kMsrRi = 0x40;
  static constexpr uint8_t kMsrDcd = 0x80;

  // Every register and hidden condition of the part.
  struct State {
    uint16_t divisor = 12;       // DLM:DLL; a defined 9600 bit/s, the datasheet leaves it open
    uint8_t ier = 0;             // bits 3-0 only; the upper half reads 0
    uint8_t lcr = 0x03;          // 8 data bits, no parity, 1 stop bit
    uint8_t mcr = 0;             // bits 4-0 only
    uint8_t msr_lines = 0;       // MSR bits 7-4 as last sampled
    uint8_t msr_deltas = 0;      // MSR bits 3-0, cleared when MSR is read
    uint8_t scr = 0;             // scratch register
    bool fifos_enabled = false;  // FCR bit 0
    uint8_t rx_trigger = 1;      // FCR bits 7-6 as a byte count: 1, 4, 8 or 14
    bool overrun = false;        // LSR bit 1 until LSR is read
    ByteFifo rx;                 // received bytes (capacity 1 with FIFOs off: RBR)
    ByteFifo tx;                 // bytes to send (capacity 1 with FIFOs off: THR)
    uint8_t rbr = 0;             // the byte last read out, read again from an empty receiver
    bool tsr_busy = false;       // the shift register is sending tsr
    uint8_t tsr = 0;
    // Hidden: the THR-empty interrupt condition. It is not LSR bit 5: reading IIR while it
    // is the reported cause clears it, writing THR clears it, and writing IER with bit 1 set
    // while THR is empty raises it again (which drivers use to restart transmission).
    bool thre_pending = false;
    // Hidden: the character time-out condition, cleared by reading RBR.
    bool timeout_pending = false;
  };

  // line may be nullptr: nothing wired, all modem inputs low, bytes sent go nowhere.
  // start_mcr: the modem control outputs as whoever used the port before left them.
  Uart16550(VirtualClock& clock, PicIrqLine& irq, line::Endpoint* line, uint8_t start_mcr = 0);
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // The accesses a driver makes for every character that can raise no interrupt and ask no
  // line (at most the IRQ line falls): done, and true; else nothing is done (false) and the
  // access takes Read or Write. They let the bus answer those without a call of its own.
  // A read that takes the last cause away says so (LineFalls), and the bus then lowers the
  // IRQ line itself with LowerIrqLine, out of the way of the accesses that do not: a call
  // in the middle of the quick way would have it keep the value read across the call, a
  // stack frame for every access, however the compiler happens to inline.
  enum class Quiet : uint8_t { Not, Done, LineFalls };
  Quiet ReadQuietly(Register reg, uint8_t& value) {
    if (reg == Register::InterruptEnable && !dlab()) {
      value = s_.ier;
      return Quiet::Done;
    }
    if (reg == Register::InterruptId) return AcknowledgeIir(value) ? Quiet::LineFalls : Quiet::Done;
    return Quiet::Not;
  }
  void LowerIrqLine() { irq_.Lower(); }
  bool WriteQuietly(Register reg, uint8_t value) {
    if (dlab()) return false;
    if (reg == Register::Data && ThrTakesQuietly()) {
      s_.tx.push(value);
      return true;
    }
    return reg == Register::InterruptEnable && !WriteIerChanges(value);
  }

  // The registers a driver touches for every character are answered inline.
  uint8_t Read(Register reg) {
    if (reg == Register::ModemStatus) return ReadMsr();
    if (reg == Register::InterruptId) return ReadIir();
    if (reg == Register::InterruptEnable && !dlab()) return s_.ier;
    return ReadOther(reg);
  }
  void Write(Register reg, uint8_t value) {
    if (!dlab()) {
      if (reg == Register::Data) return WriteThr(value);
      if (reg == Register::InterruptEnable) return WriteIer(value);
    }
    WriteOther(reg, value);
  }

  // While false the receiver leaves the line's bytes alone (a FOSSIL port has taken them).
  void SetReceiverConnected(bool connected) { receiver_connected_ = connected; }

  const State& state() const { return s_; }
  // Nothing left in the holding register, FIFO or shift register.
  bool transmitter_idle() const { return s_.tx.empty() && !s_.tsr_busy; }
  // The interrupt causes that hold and are enabled in IER, one bit each in the IIR's order of
  // priority (bit 0 line status, then received data, character time-out, THR empty, modem
  // status), worked out from the registers; UpdateIrq keeps pending_ equal to it (and
  // UpdateThrEmpty its THR-empty bit), and the IIR value and the INTR output are read from that.
  uint8_t PendingCauses() const;
  // Register values as a read would give them, without a read's side effects.
  uint8_t PeekIir() const {
    const uint8_t id = kIirOfCauses[pending_];
    return s_.fifos_enabled ? static_cast<uint8_t>(id | kIirFifosEnabled) : id;
  }
  uint8_t PeekLsr() const;
  bool intr() const { return pending_ != 0; }
  // Start bit, data bits, parity and stop bits at the programmed divisor.
  uint64_t CharacterTimeNs() const { return char_time_ns_; }
  line::LineFormat Format() const;

 private:
  bool dlab() const { return (s_.lcr & kLcrDlab) != 0; }
  bool loopback() const { return (s_.mcr & kMcrLoop) != 0; }
  std::size_t capacity() const { return s_.fifos_enabled ? ByteFifo::kCapacity : 1; }

  // The IIR's cause bits for each mask of pending causes (PendingCauses).
  static constexpr std::size_t kCauseMasks = 32;
  // THR empty's bit in a mask of causes.
  static constexpr uint8_t kThrEmptyCause = 1u << 3;
  static const std::array<uint8_t, kCauseMasks> kIirOfCauses;

  uint8_t ReadOther(Register reg);
  void WriteOther(Register reg, uint8_t value);
  uint8_t ReadRbr();
  // Reads IIR into iir. Reading it is the acknowledge of a THR-empty interrupt, and of nothing
  // else: true when that took the last cause away, and the IRQ line is to fall.
  bool AcknowledgeIir(uint8_t& iir) {
    iir = PeekIir();
    if ((iir & kIirCauseMask) != kIirThrEmpty) return false;
    s_.thre_pending = false;
    pending_ = static_cast<uint8_t>(pending_ & ~kThrEmptyCause);
    return pending_ == 0;
  }
  uint8_t ReadIir() {
    uint8_t iir = 0;
    if (AcknowledgeIir(iir)) irq_.Lower();
    return iir;
  }
  uint8_t ReadLsr();
  uint8_t ReadMsr();
  // A driver mostly writes THR while the shift register is busy and the FIFO has room, after
  // reading IIR has taken the THR-empty condition back: nothing but the byte changes.
  bool ThrTakesQuietly() const {
    return s_.tsr_busy && !s_.thre_pending && s_.tx.size() < capacity();
  }
  void WriteThr(uint8_t value) {
    if (ThrTakesQuietly()) {
      s_.tx.push(value);
      return;
    }
    WriteThrChange(value);
  }
  void WriteThrChange(uint8_t value);
  // Drivers often write back the value IER already has, with nothing for it to raise.
  bool WriteIerChanges(uint8_t value) const {
    const auto ier = static_cast<uint8_t>(value & kIerImplemented);
    return ier != s_.ier || ((ier & kIerThrEmpty) != 0 && s_.tx.empty() && !s_.thre_pending);
  }
  void WriteIer(uint8_t value) {
    if (WriteIerChanges(value)) WriteIerChange(static_cast<uint8_t>(value & kIerImplemented));
  }
  void WriteIerChange(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);

  // What CharacterTimeNs answers, from the divisor and LCR (kept, since every character sent
  // asks for it).
  uint64_t WorkOutCharacterTimeNs() const;
  // Moves the next byte into the idle shift register.
  void StartTransmitter();
  bool OnTransmitDone();
  // A byte completely received from the line or the loopback.
  void ReceiveByte(uint8_t byte);
  bool OnSample();
  bool OnTimeout();
  void RestartTimeout();
  // Reads the modem inputs (the line, or MCR in loopback) and sets the delta bits.
  inline bool SampleLines();  // defined with its callers
  void AnnounceFormat();
  void AnnounceControl();
  // The one place that works out the interrupt state and drives the IRQ line. Every change of
  // a cause's condition, of IER or of MCR ends here (or in UpdateThrEmpty), so pending_ is
  // always current.
  void UpdateIrq();
  // UpdateIrq when nothing but the THR-empty condition can have changed: once per character
  // sent, twice.
  void UpdateThrEmpty();
  // UpdateThrEmpty when the condition has just come: enabled, it is a cause, so the line
  // rises if the OUT2 gate lets it (closed, the line is low already).
  void ThrEmptyRaised() {
    if ((s_.ier & kIerThrEmpty) == 0) return;
    pending_ |= kThrEmptyCause;
    if (IrqGateOpen()) irq_.Raise();
  }
  // OUT2 enables the adapter's driver onto the IRQ line; loopback holds OUT2 inactive too.
  bool IrqGateOpen() const { return (s_.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2; }
  // Drives the IRQ line from pending_ and OUT2.
  void DriveIrq();

  VirtualClock& clock_;
  PicIrqLine& irq_;
  line::Endpoint* line_;
  State s_;
  bool receiver_connected_ = true;
  uint8_t pending_ = 0;        // the causes that hold: what PeekIir and intr() answer from
  uint64_t rx_ready_ns_ = 0;   // the receiver can finish its next byte from here on
  uint64_t char_time_ns_ = 0;  // CharacterTimeNs for the divisor and LCR as they are
  bool control_announced_ = false;
  bool announced_dtr_ = false;
  bool announced_rts_ = false;
  bool format_announced_ = false;
  line::LineFormat announced_format_;
  Timer tx_timer_;       // end of the character in the shift register
  Timer sample_timer_;   // the receiver looking at the line
  Timer timeout_timer_;  // the character time-out
};

}  // namespace platform::pc
