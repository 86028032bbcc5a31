#include "platform/pc/pic.h"

namespace platform::pc {

namespace {

constexpr uint8_t kIcw1 = 0x10;        // D4 set on the command port: initialisation
constexpr uint8_t kIcw1Ic4 = 0x01;     // an ICW4 follows
constexpr uint8_t kIcw1Single = 0x02;  // no cascade, so no ICW3
constexpr uint8_t kIcw1Ltim = 0x08;    // level triggered
constexpr uint8_t kIcw4AutoEoi = 0x02;
constexpr uint8_t kOcw3 = 0x08;  // D3 set (D4 clear): OCW3, else OCW2
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;

// OCW2 commands, bits 7-5 (R, SL, EOI). The plain EOI (Pic8259::kPlainEoi) ends the highest
// level in service; a level EOI ends the level its bits 2-0 name.
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2LevelEoi = 0x60;
constexpr uint8_t kOcw2RotateEoi = 0xA0;
constexpr uint8_t kOcw2RotateLevelEoi = 0xE0;
constexpr uint8_t kOcw2SetPriority = 0xC0;

constexpr uint8_t kSpuriousLevel = Pic8259::kSpuriousLevel;

uint8_t Bit(uint8_t level) {
  return static_cast<uint8_t>(1u << level);
}

}  // namespace

Pic8259::Pic8259(Role role, uint8_t vector_base, uint8_t cascade, uint8_t start_mask)
    : role_(role), vector_base_(vector_base), cascade_(cascade), imr_(start_mask) {
  UpdateSlaveInputs();
}

uint8_t Pic8259::Read(Register reg) {
  if (reg == Register::Data) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::WriteOther(Register reg, uint8_t value) {
  if (reg == Register::Command) {
    if (value & kIcw1) {
      Icw1(value);
    } else if (value & kOcw3) {
      Ocw3(value);
    } else {
      Ocw2(value);
    }
    return;
  }
  if (step_ != InitStep::Ready) {
    InitWord(value);
    return;
  }
  imr_ = value;  // OCW1
  Evaluate();
}

void Pic8259::Icw1(uint8_t value) {
  // Initialisation resets the edge sense (an input already high must fall and rise again to
  // request), clears the mask, makes IR7 the lowest priority and selects the IRR for reading.
  irr_ = 0;
  isr_ = 0;
  imr_ = 0;
  lowest_ = 7;
  read_isr_ = false;
  int_ = false;
  level_triggered_ = (value & kIcw1Ltim) != 0;
  single_ = (value & kIcw1Single) != 0;
  UpdateSlaveInputs();
  needs_icw4_ = (value & kIcw1Ic4) != 0;
  if (!needs_icw4_) auto_eoi_ = false;
  step_ = InitStep::Icw2;
}

void Pic8259::InitWord(uint8_t value) {
  switch (step_) {
    case InitStep::Icw2:
      vector_base_ = static_cast<uint8_t>(value & 0xF8);
      step_ = !single_ ? InitStep::Icw3 : needs_icw4_ ? InitStep::Icw4 : InitStep::Ready;
      break;
    case InitStep::Icw3:
      cascade_ = value;
      UpdateSlaveInputs();
      step_ = needs_icw4_ ? InitStep::Icw4 : InitStep::Ready;
      break;
    case InitStep::Icw4:
      auto_eoi_ = (value & kIcw4AutoEoi) != 0;
      step_ = InitStep::Ready;
      break;
    case InitStep::Ready:
      break;
  }
  if (step_ == InitStep::Ready) Evaluate();
}

// The plain EOI never comes here: WriteEoi takes it.
void Pic8259::Ocw2(uint8_t value) {
  const uint8_t level = value & 7;
  switch (value & kOcw2CommandMask) {
    case kOcw2RotateEoi:
      if (auto in_service = Highest(isr_)) EndOfInterrupt(*in_service, true);
      break;
    case kOcw2LevelEoi:
      EndOfInterrupt(level, false);
      break;
    case kOcw2RotateLevelEoi:
      EndOfInterrupt(level, true);
      break;
    case kOcw2SetPriority:
      lowest_ = level;
      break;
    default:
      // No operation, and the automatic-rotation switches, which a PC never uses.
      break;
  }
  Evaluate();
}

void Pic8259::Ocw3(uint8_t value) {
  // Poll mode and special mask mode are not modelled; the register select is.
  if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
}

void Pic8259::EndOfInterrupt(uint8_t level, bool rotate) {
  isr_ = static_cast<uint8_t>(isr_ & ~Bit(level));
  if (rotate) lowest_ = level;
}

PicIrqLine::PicIrqLine(InterruptControllers& pics, uint8_t irq) : pics_(pics) {
  if (irq >= pics.drivers_.size()) return;
  drivers_ = &pics.drivers_[irq];
  const InterruptControllers::Wiring wiring = pics.WiringOf(irq);
  input_of_ = wiring.pic;
  input_bit_ = Bit(wiring.input);
  on_slave_ = wiring.on_slave;
}

InterruptControllers::InterruptControllers()
    : master_(Pic8259::Role::Master, kMasterVectorBase, Bit(kCascadeIrq), kMasterStartMask),
      slave_(Pic8259::Role::Slave, kSlaveVectorBase, kCascadeIrq, kSlaveStartMask) {}

uint8_t InterruptControllers::Read(uint16_t port) {
  const auto reg = (port & 1) ? Pic8259::Register::Data : Pic8259::Register::Command;
  return (port & 0x80) ? slave_.Read(reg) : master_.Read(reg);
}

void InterruptControllers::Write(uint16_t port, uint8_t value) {
  const auto reg = (port & 1) ? Pic8259::Register::Data : Pic8259::Register::Command;
  if (port & 0x80) {
    slave_.Write(reg, value);
    PropagateCascade();
  } else {
    master_.Write(reg, value);
  }
}

[[gnu::noinline]] uint8_t InterruptControllers::AcknowledgeSlave() {
  const uint8_t s = slave_.Acknowledge();
  PropagateCascade();
  return static_cast<uint8_t>(slave_.vector_base() + (s & 7));
}

std::optional<uint8_t> InterruptControllers::IrqOfVector(uint8_t vector) const {
  if (vector >= master_.vector_base() && vector < master_.vector_base() + 8)
    return static_cast<uint8_t>(vector - master_.vector_base());
  if (vector >= slave_.vector_base() && vector < slave_.vector_base() + 8)
    return static_cast<uint8_t>(vector - slave_.vector_base() + kSlaveIrqBase);
  return std::nullopt;
}

void InterruptControllers::DefaultEndOfInterrupt(uint8_t irq) {
  const uint8_t lowest_level_bit = Bit(kSpuriousLevel);
  if (irq < kSlaveIrqBase) {
    // IRQ 7 with nothing in service at level 7 was the controller's default answer.
    if (irq == kSpuriousLevel && !(master_.isr() & lowest_level_bit)) return;
    master_.Write(Pic8259::Register::Command, kEoi);
    return;
  }
  // A spurious IRQ 15 came from the slave, but the master did put its cascade in service.
  if (!(irq == kSlaveIrqBase + kSpuriousLevel && !(slave_.isr() & lowest_level_bit))) {
    slave_.Write(Pic8259::Register::Command, kEoi);
    PropagateCascade();
  }
  master_.Write(Pic8259::Register::Command, kEoi);
}

}  // namespace platform::pc
