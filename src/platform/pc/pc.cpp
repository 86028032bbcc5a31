#include "platform/pc/pc.h"

#include <algorithm>
#include <utility>

#include "platform/halt.h"

namespace platform::pc {

namespace {

constexpr uint8_t kFloatingBus = 0xFF;  // what a read of an unused port finds
constexpr uint8_t kSlaveIrqBase = 8;
constexpr uint8_t kFossilInterrupt = 0x14;

// Sets IF again when a handler returns, and when it unwinds.
class InterruptFlagRestore {
 public:
  InterruptFlagRestore(bool& flag, bool restore) : flag_(flag), restore_(restore) {}
  ~InterruptFlagRestore() { flag_ = restore_; }
  InterruptFlagRestore(const InterruptFlagRestore&) = delete;
  InterruptFlagRestore& operator=(const InterruptFlagRestore&) = delete;

 private:
  bool& flag_;
  bool restore_;
};

}  // namespace

Pc::Pc(const PcConfig& config)
    : config_(config), host_(*config.host), dos_(config.environment, *config.host) {
  static_assert(*std::max_element(kComBase.begin(), kComBase.end()) < kDecodedPorts);
  for (std::size_t i = 0; i < kComPorts; ++i) {
    com_irqs_[i] = std::make_unique<PicIrqLine>(pics_, kComIrq[i]);
    uarts_[i] = std::make_unique<Uart16550>(clock_, *com_irqs_[i], config_.lines[i],
                                            config_.lines[i] != nullptr ? kHandedOverMcr : 0);
    uart_at_[kComBase[i] >> 3] = uarts_[i].get();
    if (config_.lines[i] != nullptr)
      unconnected_at_[kComBase[i] >> 3] = static_cast<uint8_t>(i + 1);
  }
  UpdateReadyPorts();
  for (uint8_t irq = 0; irq < default_handlers_.size(); ++irq) {
    default_handlers_[irq] = std::make_unique<DefaultIrqHandler>(pics_, irq);
    const uint8_t vector =
        irq < kSlaveIrqBase
            ? static_cast<uint8_t>(InterruptControllers::kMasterVectorBase + irq)
            : static_cast<uint8_t>(InterruptControllers::kSlaveVectorBase + irq - kSlaveIrqBase);
    vectors_[vector] = default_handlers_[irq].get();
  }
  if (config_.fossil_resident) {
    fossil_ = std::make_unique<FossilService>(
        clock_, *this, config_.lines,
        [this](std::size_t port, bool claimed) { uarts_[port]->SetReceiverConnected(!claimed); });
  }
}

Pc::~Pc() = default;

// An access the UART (or the 8259 pair, for the EOI) answers quietly ends here with nothing
// but tail calls, so the usual one needs no stack frame; every other access takes the full way.
uint8_t Pc::inb(uint16_t port) {
  uint8_t value = 0;
  Uart16550* uart = ReadyUartAt(port);
  if (uart == nullptr) return FullInb(port);
  const auto reg = static_cast<Uart16550::Register>(port & 7);
  const Uart16550::Quiet quiet = uart->ReadQuietly(reg, value);
  if (quiet == Uart16550::Quiet::Not) return UartInb(*uart, reg);
  if (quiet == Uart16550::Quiet::LineFalls) return EndReadLoweringIrq(*uart, value);
  return EndQuietRead(value);
}

[[gnu::noinline]] uint8_t Pc::EndReadLoweringIrq(Uart16550& uart, uint8_t value) {
  uart.LowerIrqLine();
  return EndQuietRead(value);
}

void Pc::outb(uint16_t port, uint8_t value) {
  Uart16550* uart = ReadyUartAt(port);
  const bool quiet = uart != nullptr
                         ? uart->WriteQuietly(static_cast<Uart16550::Register>(port & 7), value)
                         : port == InterruptControllers::kMasterCommandPort && trace_ == nullptr &&
                               pics_.master().WriteEoi(Pic8259::Register::Command, value);
  if (!quiet) return FullOutb(port, value);
  if (!clock_.AdvanceIfQuiet(kPortAccessNs)) {
    EndAccessWithEvents(0);
  } else if (InterruptDue()) {
    DeliverRequested();
  }
}

[[gnu::noinline]] uint8_t Pc::FullInb(uint16_t port) {
  const uint8_t value = SlowInb(port);
  Charge(kPortAccessNs);
  DeliverInterrupts();
  return value;
}

[[gnu::noinline]] uint8_t Pc::UartInb(Uart16550& uart, Uart16550::Register reg) {
  const uint8_t value = uart.Read(reg);
  Charge(kPortAccessNs);
  DeliverInterrupts();
  return value;
}

[[gnu::noinline]] void Pc::FullOutb(uint16_t port, uint8_t value) {
  if (Uart16550* uart = ReadyUartAt(port)) {
    uart->Write(static_cast<Uart16550::Register>(port & 7), value);
  } else {
    SlowOutb(port, value);
  }
  Charge(kPortAccessNs);
  DeliverInterrupts();
}

[[gnu::noinline]] uint8_t Pc::EndAccessWithEvents(uint8_t value) {
  Charge(kPortAccessNs);
  DeliverInterrupts();
  return value;
}

[[gnu::noinline]] uint8_t Pc::EndAccessWithInterrupts(uint8_t value) {
  DeliverRequested();
  return value;
}

[[gnu::noinline]] uint8_t Pc::SlowInb(uint16_t port) {
  uint8_t value = kFloatingBus;
  if (Uart16550* uart = UartAt(port)) {
    if (unconnected_at_[port >> 3] != 0) ConnectLineAt(port >> 3);
    value = uart->Read(static_cast<Uart16550::Register>(port & 7));
  } else if (pics_.Handles(port)) {
    value = pics_.Read(port);
  }
  Trace(TraceEntry::Kind::In, port, value);
  return value;
}

[[gnu::noinline]] void Pc::SlowOutb(uint16_t port, uint8_t value) {
  if (Uart16550* uart = UartAt(port)) {
    if (unconnected_at_[port >> 3] != 0) ConnectLineAt(port >> 3);
    uart->Write(static_cast<Uart16550::Register>(port & 7), value);
  } else if (pics_.Handles(port)) {
    pics_.Write(port, value);
  }
  Trace(TraceEntry::Kind::Out, port, value);
}

void Pc::set_trace(std::vector<TraceEntry>* trace) {
  trace_ = trace;
  UpdateReadyPorts();
}

void Pc::UpdateReadyPorts() {
  for (std::size_t block = 0; block < ready_at_.size(); ++block)
    ready_at_[block] = trace_ == nullptr && unconnected_at_[block] == 0 ? uart_at_[block] : nullptr;
}

void Pc::sti() {
  if_ = true;
  DeliverInterrupts();
}

void Pc::intr(uint8_t number, Registers& regs) {
  Trace(TraceEntry::Kind::Service, number, regs.ax);
  // A FOSSIL call names its port in DX (0 is COM1).
  if (number == kFossilInterrupt && fossil_ && regs.dx < kComPorts) {
    const std::size_t block = kComBase[regs.dx] >> 3;
    if (unconnected_at_[block] != 0) ConnectLineAt(block);
  }
  ServiceCall call;
  call.at_us = clock_.now_us();
  call.number = number;
  call.service = Classify(number, regs);
  call.in = RegisterValues{regs.ax, regs.bx, regs.cx, regs.dx};
  if (InterruptHandler* handler = vectors_[number]) {
    // A vector the program (or the BIOS, for the IRQ vectors) installed.
    CallHandler(*handler);
  } else {
    Service(number, regs);
  }
  call.out = RegisterValues{regs.ax, regs.bx, regs.cx, regs.dx};
  service_log_.Record(call);
  Charge(kServiceCallNs);
  if (call.service == Service::DosIdle || call.service == Service::ReleaseSlice ||
      call.service == Service::DesqViewPause) {
    GiveAwaySlice();
  }
  DeliverInterrupts();
}

void Pc::GiveAwaySlice() {
  // While the program has given its time away, the rest of the machine runs on: the devices
  // reach their next event (a character leaving the wire, say), as they would while a
  // multitasker or an idle hook had the processor. With nothing scheduled no time is spent,
  // so idle calls never stall the door.
  const auto next_event = clock_.NextActiveDeadline();
  if (next_event) {
    clock_.RunUntil(std::max(*next_event, clock_.now_ns() + kPortAccessNs),
                    /*stop_on_change=*/true);
  }
}

void Pc::Service(uint8_t number, Registers& r) {
  if (number == kFossilInterrupt) {
    // Without a FOSSIL driver the BIOS serial service answers, with nothing of use to a
    // FOSSIL client: in particular never the signature.
    if (fossil_ != nullptr) {
      fossil_->Call(r);
    } else {
      r.ax = 0;
    }
    return;
  }
  dos_.Call(number, r);
}

void Pc::relax() {
  StopIfRequested();
  // With a device event ahead, run on to it (or to anything the line brings before it);
  // with none, let a quantum pass and give a real line that long to bring news.
  if (const uint64_t next_event = clock_.ActiveDueFrom(); next_event != VirtualClock::kNever) {
    clock_.RunUntil(std::max(next_event, clock_.now_ns() + kPortAccessNs),
                    /*stop_on_change=*/true);
  } else {
    RelaxIdle();
  }
  // A stop requested while a line waited (for a slow peer, a paced slot, news) or while the
  // devices ran: they have finished their updates, so this is where the program may end.
  StopIfRequested();
  DeliverInterrupts();
}

void Pc::StopIfRequested() {
  if (host_.StopRequested()) Stop();
}

// Out of line: the stop builds its exception, which the busy-wait rounds that check for it
// need not make room for. A stop once requested stays requested, with its code.
[[gnu::noinline, gnu::cold]] void Pc::Stop() {
  halt(host_.StopRequested().value_or(0));
}

uint64_t Pc::micros() {
  const uint64_t us = clock_.now_us();
  Charge(kPortAccessNs);
  DeliverInterrupts();
  return us;
}

void Pc::FinishOutput() {
  const auto pending = [this] {
    for (const auto& uart : uarts_) {
      if (!uart->transmitter_idle()) return true;
    }
    return fossil_ != nullptr && !fossil_->drained();
  };
  while (pending()) {
    const auto next = clock_.NextActiveDeadline();
    if (!next) break;
    clock_.RunUntil(*next, /*stop_on_change=*/false);
  }
}

void Pc::RunFor(uint64_t duration_ns) {
  const uint64_t until = clock_.now_ns() + duration_ns;
  do {
    clock_.RunUntil(until, /*stop_on_change=*/true);
    DeliverInterrupts();
  } while (clock_.now_ns() < until);
}

void Pc::DeliverRequested() {
  // Mostly one interrupt is due; any after it are taken out of line.
  DeliverOne();
  if (InterruptDue()) DeliverMore();
}

[[gnu::noinline]] void Pc::DeliverMore() {
  for (int taken = 1; taken < kMaxDeliveriesPerCall && InterruptDue(); ++taken)
    DeliverOne();
}

void Pc::DeliverOne() {
  const uint8_t vector = pics_.Acknowledge();
  ++interrupts_delivered_;
  InterruptHandler* handler = vectors_[vector];
  if (trace_ != nullptr || handler == nullptr) return DeliverTracedOrToNil(vector);
  // Taken only while IF is set (InterruptDue), so the handler returns to IF set.
  InterruptFlagRestore restore(if_, true);
  if_ = false;
  handler->Interrupt();
}

// Out of line: the usual delivery keeps a small frame without the trace and the nil vector.
[[gnu::noinline]] void Pc::DeliverTracedOrToNil(uint8_t vector) {
  Trace(TraceEntry::Kind::Interrupt, vector, 0);
  InterruptHandler* handler = vectors_[vector];
  if (handler == nullptr) {
    // A nil vector would crash a real PC; here the request is acknowledged and dropped the
    // way the BIOS's default handler does it, so the line is not blocked for good.
    const auto irq = pics_.IrqOfVector(vector);
    if (irq) handler = default_handlers_[*irq].get();
  }
  if (handler != nullptr) CallHandler(*handler);
}

void Pc::CallHandler(InterruptHandler& handler) {
  InterruptFlagRestore restore(if_, if_);
  if_ = false;
  handler.Interrupt();
}

// Kept out of line, so the port accesses around it stay small.
[[gnu::noinline]] void Pc::Record(TraceEntry::Kind kind, uint16_t where, uint16_t value) {
  trace_->push_back(TraceEntry{clock_.now_ns(), kind, where, value});
}

void Pc::ConnectLineAt(std::size_t block) {
  const std::size_t port = std::exchange(unconnected_at_[block], uint8_t{0}) - 1u;
  UpdateReadyPorts();
  // Before the access goes on: a stop the host asks for meanwhile (a signal during the wait for
  // the caller, a line it cannot connect) ends the program here.
  host_.ConnectLine(port);
  StopIfRequested();
}

// Out of line: relax, which every busy-wait round runs, stays a small frame without it.
[[gnu::noinline]] void Pc::RelaxIdle() {
  if (!clock_.RunUntil(clock_.now_ns() + kIdleQuantumNs, /*stop_on_change=*/true))
    WaitOnLines(kIdleQuantumNs);
}

[[gnu::noinline]] void Pc::WaitOnLines(uint64_t timeout_ns) {
  std::array<line::Endpoint*, kComPorts> lines{};
  std::size_t count = 0;
  for (line::Endpoint* line : config_.lines) {
    if (line != nullptr &&
        std::find(lines.begin(), lines.begin() + count, line) == lines.begin() + count) {
      lines[count++] = line;
    }
  }
  if (count == 0) return;
  const uint64_t each_us = std::max<uint64_t>(1, timeout_ns / kNanosPerMicro / count);
  for (std::size_t i = 0; i < count; ++i) {
    if (host_.StopRequested()) return;
    lines[i]->Wait(each_us);
  }
}

}  // namespace platform::pc
