// The emulated PC for tests: wired with lines on its serial ports, and driven the way a DOS
// serial driver does (through port I/O, with handlers installed in the vector table).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/pc/pc.h"

namespace testing_support {

using platform::InterruptHandler;
using platform::Machine;
using platform::pc::Pc;
using platform::pc::PcConfig;
namespace line = platform::line;

// A configuration with line on COM`com` (1 to 4) and everything else as in config.
inline PcConfig LineOn(int com, line::Endpoint* line, PcConfig config = {}) {
  config.lines.at(static_cast<std::size_t>(com - 1)) = line;
  return config;
}

inline constexpr uint16_t kCom1 = 0x3F8;
inline constexpr uint16_t kCom2 = 0x2F8;
inline constexpr uint8_t kIrq4Vector = 0x0C;
inline constexpr uint8_t kIrq3Vector = 0x0B;
inline constexpr uint16_t kRbr = 0, kIer = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5,
                          kMsr = 6, kScr = 7;

// A handler that notes when it ran and whether IF was clear, then does what the test says.
class RecordingHandler : public InterruptHandler {
 public:
  struct Call {
    uint64_t at_ns;
    bool if_was_set;
    bool operator==(const Call&) const = default;
  };

  RecordingHandler(Pc& pc, std::function<void()> body = {}) : pc_(pc), body_(std::move(body)) {}
  void Interrupt() override {
    calls.push_back(Call{pc_.now_ns(), pc_.interrupts_enabled()});
    if (body_) body_();
  }
  void set_body(std::function<void()> body) { body_ = std::move(body); }

  std::vector<Call> calls;

 private:
  Pc& pc_;
  std::function<void()> body_;
};

// Divisor and frame, as a driver programs them: LCR with DLAB, DLL, DLM, LCR without DLAB.
inline void Program(Machine& m, uint16_t base, uint16_t divisor, uint8_t lcr = 0x03) {
  m.outb(base + kLcr, static_cast<uint8_t>(lcr | 0x80));
  m.outb(base + 0, static_cast<uint8_t>(divisor & 0xFF));
  m.outb(base + 1, static_cast<uint8_t>(divisor >> 8));
  m.outb(base + kLcr, lcr);
}

// A small interrupt-driven driver for one port on IRQ 3 or 4: it serves every pending cause
// until IIR says none is left, then sends the EOI, as DOS drivers do.
class MiniDriver : public InterruptHandler {
 public:
  MiniDriver(Machine& m, uint16_t base) : m_(m), base_(base) {}

  // Opens the port: vector, mask bit, divisor, IER, MCR with OUT2.
  void Open(uint8_t vector, uint8_t irq, uint16_t divisor) {
    m_.cli();
    m_.setvect(vector, this);
    m_.outb(0x21, static_cast<uint8_t>(m_.inb(0x21) & ~(1u << irq)));
    Program(m_, base_, divisor);
    m_.outb(base_ + kIer, 0x0D);
    m_.outb(base_ + kMcr, 0x0B);
    m_.inb(base_ + kMsr);
    m_.inb(base_ + kLsr);
    m_.inb(base_ + kRbr);
    m_.inb(base_ + kIir);
    m_.sti();
  }
  void Write(const std::string& text) {
    m_.cli();
    out_.insert(out_.end(), text.begin(), text.end());
    m_.outb(base_ + kIer, 0x0F);  // THR empty on: the UART asks for the first byte at once
    m_.sti();
  }
  bool output_empty() const { return out_.empty(); }

  void Interrupt() override {
    for (;;) {
      const uint8_t iir = m_.inb(base_ + kIir);
      if (iir & 1) break;
      causes.push_back(static_cast<uint8_t>(iir & 0x0F));
      switch (iir & 0x0F) {
        case 0x06:
          m_.inb(base_ + kLsr);
          break;
        case 0x04:
        case 0x0C:
          received.push_back(static_cast<char>(m_.inb(base_ + kRbr)));
          break;
        case 0x02:
          if (out_.empty()) {
            m_.outb(base_ + kIer, 0x0D);
          } else {
            m_.outb(base_ + kRbr, static_cast<uint8_t>(out_.front()));
            out_.erase(out_.begin());
          }
          break;
        default:
          msr.push_back(m_.inb(base_ + kMsr));
          break;
      }
    }
    m_.outb(0x20, 0x20);
  }

  std::vector<uint8_t> causes;  // IIR bits 3-0 of every event served
  std::string received;
  std::vector<uint8_t> msr;

 private:
  Machine& m_;
  uint16_t base_;
  std::string out_;
};

// Busy-waits (with relax, as drivers do) until done() or the virtual deadline passes.
inline bool WaitFor(Pc& pc, const std::function<bool()>& done, uint64_t within_ns) {
  const uint64_t deadline = pc.now_ns() + within_ns;
  while (!done()) {
    if (pc.now_ns() > deadline) return false;
    pc.relax();
  }
  return true;
}

}  // namespace testing_support
