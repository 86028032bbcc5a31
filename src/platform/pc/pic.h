// The PC/AT's pair of 8259A programmable interrupt controllers: the master at 20h/21h, the
// slave at A0h/A1h on the master's IR2, as the BIOS leaves them at start-up.
//
// References:
//  - Intel, 8259A Programmable Interrupt Controller (8259A/8259A-2), datasheet, order number
//    231468: ICW1-ICW4, OCW1-OCW3, fully nested mode, edge and level triggered modes,
//    cascading, the default IR7 on a request that goes away before the acknowledge.
//  - IBM, Personal Computer AT Technical Reference: port addresses, vector bases 08h and 70h,
//    the slave on IRQ 2, the bus's IRQ 2 pin re-routed to IRQ 9.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "platform/machine.h"

namespace platform::pc {

// One 8259A.
class Pic8259 {
 public:
  enum class Role { Master, Slave };
  // A0 selects the register: low for ICW1/OCW2/OCW3 and the IRR/ISR read, high for the rest.
  enum class Register : uint8_t { Command = 0, Data = 1 };

  // The level the acknowledge answers when no request is left.
  static constexpr uint8_t kSpuriousLevel = 7;
  // OCW2's plain end of interrupt (it names no level), which every handler writes.
  static constexpr uint8_t kPlainEoi = 0x20;

  // Added to the level the acknowledge answers when no request was left: the default IR7,
  // nothing put in service.
  static constexpr uint8_t kSpurious = 0x80;

  Pic8259(Role role, uint8_t vector_base, uint8_t cascade, uint8_t start_mask);

  uint8_t Read(Register reg);
  void Write(Register reg, uint8_t value) {
    if (!WriteEoi(reg, value)) WriteOther(reg, value);
  }
  // A handler ends every interrupt with a plain EOI: that OCW2 alone is written here
  // (true); anything else is left to Write.
  bool WriteEoi(Register reg, uint8_t value) {
    if (reg != Register::Command || (value & kOcw2Mask) != kPlainEoi) return false;
    // Mostly one level is in service, and it is the one that ends: no order to work out.
    if ((isr_ & (isr_ - 1)) == 0) {
      isr_ = 0;
    } else {
      isr_ = static_cast<uint8_t>(isr_ & ~(1u << *Highest(isr_)));
    }
    Evaluate();
    return true;
  }

  // The level of input IRn.
  [[gnu::always_inline]] void SetInput(uint8_t ir, bool high) {
    const auto bit = static_cast<uint8_t>(1u << ir);
    if (high) {
      RaiseInput(bit);
    } else {
      LowerInput(bit);
    }
  }
  // SetInput for the input whose bit is set in bit, one way.
  [[gnu::always_inline]] void RaiseInput(uint8_t bit) {
    if ((inputs_ & bit) == 0 || level_triggered_) irr_ |= bit;
    inputs_ |= bit;
    Evaluate();
  }
  [[gnu::always_inline]] void LowerInput(uint8_t bit) {
    // The request is gone; a later acknowledge no longer finds it. A falling input raises no
    // request, and every other change has been evaluated already.
    inputs_ = static_cast<uint8_t>(inputs_ & ~bit);
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
  }
  // The INT output to the CPU (or to the master's cascade input).
  bool int_output() const { return int_; }
  // The CPU's interrupt acknowledge: the IR input answered, 0..7, or kSpurious plus
  // kSpuriousLevel.
  uint8_t Acknowledge() {
    int_ = false;
    const auto requests = static_cast<uint8_t>(irr_ & ~imr_);
    if (requests == 0) return kSpurious | kSpuriousLevel;
    // Mostly one request is waiting and nothing is in service: it is the one answered, with no
    // order to work out.
    auto bit = requests;
    if ((requests & (requests - 1)) != 0 || isr_ != 0) {
      if (!OutranksService(requests)) return kSpurious | kSpuriousLevel;
      bit = static_cast<uint8_t>(1u << *Highest(requests));
    }
    const auto request = static_cast<uint8_t>(std::countr_zero(bit));
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
    if (!auto_eoi_) isr_ |= bit;
    // Level triggered: a request still held is seen again once the level leaves service.
    if (level_triggered_ && (inputs_ & bit)) irr_ |= bit;
    Evaluate();
    return request;
  }

  // Whether input ir has a slave behind it (master: ICW3 bit set).
  bool IsCascadeInput(uint8_t ir) const { return ((slave_inputs_ >> ir) & 1u) != 0; }
  uint8_t vector_base() const { return vector_base_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }

 private:
  enum class InitStep { Ready, Icw2, Icw3, Icw4 };
  // OCW2 with its level bits cleared: bits 4 and 3 clear (not ICW1, not OCW3), then R, SL, EOI.
  static constexpr uint8_t kOcw2Mask = 0xF8;

  void WriteOther(Register reg, uint8_t value);
  // Works out slave_inputs_ from the role, ICW1's SNGL and ICW3.
  void UpdateSlaveInputs() {
    slave_inputs_ = role_ == Role::Master && !single_ ? cascade_ : uint8_t{0};
  }
  void Icw1(uint8_t value);
  void InitWord(uint8_t value);
  void Ocw2(uint8_t value);
  void Ocw3(uint8_t value);
  void EndOfInterrupt(uint8_t level, bool rotate);
  // The best rank among the levels set in bits (0 is the highest priority); bits != 0. The
  // bits are rotated so that the level after the lowest-priority one, which ranks first, is
  // bit 0: the lowest bit set is then the best rank.
  int BestRank(uint8_t bits) const { return std::countr_zero(std::rotr(bits, (lowest_ + 1) & 7)); }
  // The highest-priority level set in bits, if any.
  std::optional<uint8_t> Highest(uint8_t bits) const {
    if (bits == 0) return std::nullopt;
    return static_cast<uint8_t>((BestRank(bits) + lowest_ + 1) & 7);
  }
  // Whether some request in requests outranks every level in service.
  bool OutranksService(uint8_t requests) const {
    return isr_ == 0 || BestRank(requests) < BestRank(isr_);
  }
  // Raises INT when an unmasked request outranks everything in service. A few steps, inline
  // wherever an input, the mask or the service changes (twice per character sent).
  [[gnu::always_inline]] void Evaluate() {
    // INT, once raised, is held until the acknowledge.
    if (int_ || step_ != InitStep::Ready) return;
    const auto requests = static_cast<uint8_t>(irr_ & ~imr_);
    if (requests != 0 && OutranksService(requests)) int_ = true;
  }

  Role role_;
  uint8_t vector_base_;           // ICW2, bits 7-3
  uint8_t cascade_;               // ICW3: master, inputs with a slave; slave, its identity
  uint8_t slave_inputs_ = 0;      // the inputs IsCascadeInput answers true for
  uint8_t imr_;                   // OCW1: masked inputs
  uint8_t irr_ = 0;               // requests waiting for an acknowledge
  uint8_t isr_ = 0;               // levels in service until their EOI
  uint8_t inputs_ = 0;            // current level of IR0-IR7
  uint8_t lowest_ = 7;            // the level with the lowest priority (rotation moves it)
  bool level_triggered_ = false;  // ICW1 LTIM; the PC runs edge-triggered
  bool single_ = false;           // ICW1 SNGL
  bool needs_icw4_ = true;        // ICW1 IC4
  bool auto_eoi_ = false;         // ICW4 AEOI
  bool read_isr_ = false;         // OCW3: the command port reads ISR instead of IRR
  InitStep step_ = InitStep::Ready;
  // Hidden: the INT output is held from the moment it is raised until the CPU acknowledges,
  // so a request that falls meanwhile (typically while interrupts are disabled) ends in the
  // default IR7 answer that the datasheet describes. Drivers must cope with those.
  bool int_ = false;
};

// Both controllers and the wiring between them and the bus.
class InterruptControllers {
 public:
  static constexpr uint16_t kMasterCommandPort = 0x20;
  static constexpr uint16_t kMasterDataPort = 0x21;
  static constexpr uint16_t kSlaveCommandPort = 0xA0;
  static constexpr uint16_t kSlaveDataPort = 0xA1;
  static constexpr uint8_t kMasterVectorBase = 0x08;
  static constexpr uint8_t kSlaveVectorBase = 0x70;
  static constexpr uint8_t kCascadeIrq = 2;
  // The masks a BIOS leaves: timer, keyboard, cascade and floppy open on the master; IRQ 9,
  // the coprocessor and the hard disk open on the slave. The COM ports' IRQs 3 and 4 are
  // masked until a driver opens them.
  static constexpr uint8_t kMasterStartMask = 0xB8;
  static constexpr uint8_t kSlaveStartMask = 0x9D;
  static constexpr uint8_t kEoi = Pic8259::kPlainEoi;

  InterruptControllers();

  // Ports 20h, 21h, A0h, A1h; false when the port is not one of them.
  bool Handles(uint16_t port) const {
    return port == kMasterCommandPort || port == kMasterDataPort || port == kSlaveCommandPort ||
           port == kSlaveDataPort;
  }
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // The level of bus line IRQ 0..15 as the devices wired to it drive it together.
  void Drive(uint8_t irq, bool high) {
    if (irq >= drivers_.size()) return;
    uint8_t& drivers = drivers_[irq];
    const bool was_high = drivers > 0;
    if (high) {
      ++drivers;
    } else if (drivers > 0) {
      --drivers;
    }
    if ((drivers > 0) != was_high) SetInput(irq, drivers > 0);
  }
  bool line_high(uint8_t irq) const { return drivers_[irq] > 0; }

  bool InterruptRequested() const { return master_.int_output(); }
  // The CPU's acknowledge: the vector number the controllers put on the bus.
  uint8_t Acknowledge() {
    const uint8_t m = master_.Acknowledge();
    if (m < Pic8259::kSpurious && master_.IsCascadeInput(m)) return AcknowledgeSlave();
    return static_cast<uint8_t>(master_.vector_base() + (m & 7));
  }
  // The IRQ whose vector this is under the current vector bases, if any.
  std::optional<uint8_t> IrqOfVector(uint8_t vector) const;
  // What the BIOS's default handler for irq does: a plain EOI to the controllers that
  // put it in service, and nothing at all for a spurious IRQ 7 or IRQ 15.
  void DefaultEndOfInterrupt(uint8_t irq);

  Pic8259& master() { return master_; }
  Pic8259& slave() { return slave_; }
  const Pic8259& master() const { return master_; }
  const Pic8259& slave() const { return slave_; }

 private:
  static constexpr uint8_t kSlaveIrqBase = 8;
  static constexpr uint8_t kBusIrq2Reroute =
      9;  // the AT wires the bus's IRQ 2 pin to the slave's IR1

  friend class PicIrqLine;

  // Where bus line irq (0..15) goes: the controller, its IR input, and whether that is the
  // slave, whose INT then goes on to the master's cascade input.
  struct Wiring {
    Pic8259* pic;
    uint8_t input;
    bool on_slave;
  };
  Wiring WiringOf(uint8_t irq) {
    if (irq == kCascadeIrq) irq = kBusIrq2Reroute;
    if (irq < kSlaveIrqBase) return {&master_, irq, false};
    return {&slave_, static_cast<uint8_t>(irq - kSlaveIrqBase), true};
  }
  void SetInput(uint8_t irq, bool high) {
    const Wiring w = WiringOf(irq);
    w.pic->SetInput(w.input, high);
    if (w.on_slave) PropagateCascade();
  }
  void PropagateCascade() { master_.SetInput(kCascadeIrq, slave_.int_output()); }
  // The second half of an acknowledge the master passed on to its cascade input: the slave's
  // vector. Out of line, so that the delivery of a master IRQ needs few registers.
  uint8_t AcknowledgeSlave();

  Pic8259 master_;
  Pic8259 slave_;
  std::array<uint8_t, 16> drivers_{};  // devices driving each bus line high
};

// One device's interrupt request output and its connection to a bus IRQ line (high means
// requesting). Several devices may share a line (COM1 and COM3 on IRQ 4); the line is high
// while any of them drives it.
class PicIrqLine {
 public:
  PicIrqLine(InterruptControllers& pics, uint8_t irq);
  ~PicIrqLine() { Set(false); }
  PicIrqLine(const PicIrqLine&) = delete;
  PicIrqLine& operator=(const PicIrqLine&) = delete;
  // InterruptControllers::Drive(irq, high) on a change, with the wiring worked out in advance.
  void Set(bool high) {
    if (high) {
      Raise();
    } else {
      Lower();
    }
  }
  // Set(true) and Set(false). The bus line moves with the first device to drive it and the
  // last to let it go.
  void Raise() {
    if (high_) return;
    high_ = true;
    if (drivers_ == nullptr || (*drivers_)++ != 0) return;  // no such bus line, or already high
    input_of_->RaiseInput(input_bit_);
    if (on_slave_) pics_.PropagateCascade();
  }
  // Out of line: the bus answers the IIR read that lowers a UART's line without a stack frame.
  [[gnu::noinline]] void Lower() {
    if (!high_) return;
    high_ = false;
    if (drivers_ == nullptr || *drivers_ == 0 || --*drivers_ != 0) return;
    input_of_->LowerInput(input_bit_);
    if (on_slave_) pics_.PropagateCascade();
  }
  bool high() const { return high_; }

 private:
  InterruptControllers& pics_;
  uint8_t* drivers_ = nullptr;   // the line's count of devices driving it
  Pic8259* input_of_ = nullptr;  // the controller the line is an input of
  uint8_t input_bit_ = 0;        // that controller's IR input, as its bit in the registers
  bool on_slave_ = false;
  bool high_ = false;
};

// What a BIOS leaves in each hardware interrupt vector: acknowledge the controller, return.
class DefaultIrqHandler : public InterruptHandler {
 public:
  DefaultIrqHandler(InterruptControllers& pics, uint8_t irq) : pics_(pics), irq_(irq) {}
  void Interrupt() override { pics_.DefaultEndOfInterrupt(irq_); }

 private:
  InterruptControllers& pics_;
  uint8_t irq_;
};

}  // namespace platform::pc
