// The emulated PC: the I/O bus with the two interrupt controllers and the four serial ports,
// the CPU's interrupt flag and vector table, and the resident services behind software
// interrupts, all on deterministic virtual time.
//
// Time: every port access costs kPortAccessNs, a software interrupt kServiceCallNs; relax(),
// which a busy-wait calls once per round, lets time run on to the next device event. Hardware
// interrupts are taken only at those platform calls (and at sti), while IF is set: the handler
// in the vector table runs with IF clear, and IF is set again when it returns.
//
// The host's stop (a signal) ends the program in relax, before and after the devices run, and
// where the program opens a port (the host may ask for it while it connects the line), and
// nowhere else: never inside a device's update, so a UART or the FOSSIL driver is whole when
// the program unwinds, and what they still hold goes out in FinishOutput. The PC ends the
// program only with the exit code its host asks for; what a line that cannot be connected
// means is the host's to say.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/machine.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/fossil_service.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart16550.h"
#include "platform/pc/virtual_clock.h"

namespace platform::pc {

struct PcConfig {
  Environment environment = Environment::Dos;
  bool fossil_resident = true;
  // What COM1..COM4 are wired to; nullptr is no line at all. The host is asked to connect each
  // line (HostControl::ConnectLine) when the program first touches its port: a register of its
  // UART, or a FOSSIL call for it.
  std::array<line::Endpoint*, kComPorts> lines{};
  // Says when the program is to stop, takes the released time slices and connects the lines.
  // It must outlive the PC.
  HostControl* host = &Detached();
};

// One thing the machine did, for tests that compare runs.
struct TraceEntry {
  enum class Kind { In, Out, Interrupt, Service };
  uint64_t at_ns = 0;
  Kind kind = Kind::In;
  uint16_t where = 0;  // port, vector number, or software interrupt number
  uint16_t value = 0;  // byte read or written; AX on entry for a service
  bool operator==(const TraceEntry&) const = default;
};

class Pc final : public Machine {
 public:
  static constexpr uint64_t kPortAccessNs = kNanosPerMicro;  // an ISA bus I/O cycle, roughly
  static constexpr uint64_t kServiceCallNs = 10 * kNanosPerMicro;
  // A busy-wait with no device event ahead lets this much time pass per round, and gives a
  // real line as long to bring news.
  static constexpr uint64_t kIdleQuantumNs = 10 * kNanosPerMilli;
  static constexpr std::size_t kComPorts = platform::kComPorts;
  static constexpr std::array<uint16_t, kComPorts> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr std::array<uint8_t, kComPorts> kComIrq = {4, 3, 4, 3};
  // A port with a line is handed over as a BBS leaves it for a door: DTR and RTS up, so the
  // caller stays connected, and (with OUT2 off) no interrupts.
  static constexpr uint8_t kHandedOverMcr = 0x03;
  // Deliveries taken at one platform call, at most, so a handler that never clears its
  // device cannot hold the caller forever.
  static constexpr int kMaxDeliveriesPerCall = 256;

  explicit Pc(const PcConfig& config);
  ~Pc() override;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // Machine.
  uint8_t inb(uint16_t port) override;
  void outb(uint16_t port, uint8_t value) override;
  void cli() override { if_ = false; }
  void sti() override;
  bool interrupts_enabled() const override { return if_; }
  Vector getvect(uint8_t number) override { return vectors_[number]; }
  void setvect(uint8_t number, Vector handler) override { vectors_[number] = handler; }
  void intr(uint8_t number, Registers& regs) override;
  void relax() override;
  // Reading the timer is a port access too: it costs kPortAccessNs.
  uint64_t micros() override;

  // What a PC does once the program has ended: characters already handed to a UART or to
  // the resident FOSSIL still go out. Runs virtual time, taking no interrupts (the program's
  // handlers are gone), until nothing is left to send.
  void FinishOutput();

  // For tests and tools.
  // Lets duration_ns of virtual time pass, taking interrupts as devices raise them.
  void RunFor(uint64_t duration_ns);
  VirtualClock& clock() { return clock_; }
  uint64_t now_ns() const { return clock_.now_ns(); }
  InterruptControllers& pics() { return pics_; }
  // COM1..COM4 are index 0..3.
  Uart16550& uart(std::size_t index) { return *uarts_[index]; }
  // The resident FOSSIL driver; nullptr when the configuration has none.
  FossilService* fossil() { return fossil_.get(); }
  const DosServices& dos() const { return dos_; }
  // Every software interrupt served, counted by kind, the latest with their registers.
  const ServiceLog& service_log() const { return service_log_; }
  uint64_t interrupts_delivered() const { return interrupts_delivered_; }
  // Records every port access, interrupt and service call from now on; nullptr stops it.
  void set_trace(std::vector<TraceEntry>* trace);

 private:
  // A released time slice: the devices run on to their next event.
  void GiveAwaySlice();
  // Ends the program with the host's exit code once the host asks for a stop.
  void StopIfRequested();
  [[noreturn]] void Stop();
  // The UART decoding this port (nullptr: none); the low three bits select its register.
  Uart16550* UartAt(uint16_t port) const {
    return port < kDecodedPorts ? uart_at_[port >> 3] : nullptr;
  }
  // The UART of this port when an access needs nothing but the UART itself (its line is
  // connected and nothing is traced), else nullptr. Every other access takes the slow way.
  Uart16550* ReadyUartAt(uint16_t port) const {
    return port < kDecodedPorts ? ready_at_[port >> 3] : nullptr;
  }
  uint8_t SlowInb(uint16_t port);
  void SlowOutb(uint16_t port, uint8_t value);
  void UpdateReadyPorts();
  void Service(uint8_t number, Registers& regs);
  // Time passes for an instruction: due device events happen.
  void Charge(uint64_t ns) { clock_.Advance(ns); }
  // Called at every platform call; mostly nothing is requested.
  bool InterruptDue() const { return if_ && pics_.InterruptRequested(); }
  void DeliverInterrupts() {
    if (InterruptDue()) DeliverRequested();
  }
  // Port accesses the quick way leaves: the whole access, or its end after the register is
  // done when the access's time brings events due (the time is not charged yet) or finds an
  // interrupt to take. The reads give back the value read.
  uint8_t FullInb(uint16_t port);                             // a port without a ready UART
  uint8_t UartInb(Uart16550& uart, Uart16550::Register reg);  // a ready UART's register
  void FullOutb(uint16_t port, uint8_t value);
  uint8_t EndAccessWithEvents(uint8_t value);
  uint8_t EndAccessWithInterrupts(uint8_t value);
  // The end of a quick read that took the UART's last cause away: the IRQ line falls first.
  uint8_t EndReadLoweringIrq(Uart16550& uart, uint8_t value);
  // The end of every quick read: its time, then the events or the interrupt it brings due.
  [[gnu::always_inline]] uint8_t EndQuietRead(uint8_t value) {
    if (!clock_.AdvanceIfQuiet(kPortAccessNs)) return EndAccessWithEvents(value);
    if (InterruptDue()) return EndAccessWithInterrupts(value);
    return value;
  }
  // Takes the interrupts due, one after another, at most kMaxDeliveriesPerCall; called only
  // when one is (InterruptDue).
  void DeliverRequested();
  void DeliverMore();
  void DeliverOne();
  void DeliverTracedOrToNil(uint8_t vector);
  void CallHandler(InterruptHandler& handler);
  // relax with no active device event ahead: a quantum passes, and the lines have that long
  // to bring news.
  void RelaxIdle();
  // Blocks at most timeout_ns of host time until one of the lines has news; the lines share
  // the time, each waiting in turn.
  void WaitOnLines(uint64_t timeout_ns);
  void Trace(TraceEntry::Kind kind, uint16_t where, uint16_t value) {
    if (trace_ != nullptr) Record(kind, where, value);
  }
  void Record(TraceEntry::Kind kind, uint16_t where, uint16_t value);
  // The first access to a port of this block of eight: the host connects its line.
  void ConnectLineAt(std::size_t block);

  PcConfig config_;
  HostControl& host_;
  VirtualClock clock_;
  InterruptControllers pics_;
  std::array<std::unique_ptr<PicIrqLine>, kComPorts> com_irqs_;
  std::array<std::unique_ptr<Uart16550>, kComPorts> uarts_;
  // Every UART decodes eight ports from a base that is a multiple of eight, all below 400h:
  // the UART of each block of eight ports there.
  static constexpr uint16_t kDecodedPorts = 0x400;
  std::array<Uart16550*, kDecodedPorts / 8> uart_at_{};
  // For each block of eight ports whose UART has a line not yet connected: its COM index + 1
  // (0: nothing to connect there).
  std::array<uint8_t, kDecodedPorts / 8> unconnected_at_{};
  // uart_at_ where ReadyUartAt answers it.
  std::array<Uart16550*, kDecodedPorts / 8> ready_at_{};
  std::array<std::unique_ptr<DefaultIrqHandler>, 16> default_handlers_;
  std::unique_ptr<FossilService> fossil_;
  DosServices dos_;
  ServiceLog service_log_;
  std::array<Vector, 256> vectors_{};
  bool if_ = true;
  uint64_t interrupts_delivered_ = 0;
  std::vector<TraceEntry>* trace_ = nullptr;
};

}  // namespace platform::pc
