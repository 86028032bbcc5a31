// The PC underneath the serial drivers and the multitasker code: I/O ports, the interrupt
// flag, the interrupt vector table and software interrupts. A driver written against this
// interface would run unchanged on a PC.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// The PC's serial ports: COM1 to COM4, FOSSIL ports 0 to 3.
inline constexpr uint8_t kComPorts = 4;

// Code an interrupt vector can point at.
class InterruptHandler {
 public:
  virtual ~InterruptHandler() = default;
  // Entered with interrupts disabled; they stay disabled until it returns.
  virtual void Interrupt() = 0;
};

// An interrupt vector: nullptr is a nil vector.
using Vector = InterruptHandler*;

// Registers for a software interrupt. es_di stands for the buffer at ES:DI.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t di = 0;
  uint16_t es = 0;
  std::span<const uint8_t> es_di;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
};

class Machine {
 public:
  virtual ~Machine() = default;
  virtual uint8_t inb(uint16_t port) = 0;
  virtual void outb(uint16_t port, uint8_t value) = 0;
  virtual void cli() = 0;
  virtual void sti() = 0;
  virtual bool interrupts_enabled() const = 0;
  virtual Vector getvect(uint8_t number) = 0;
  virtual void setvect(uint8_t number, Vector handler) = 0;
  // Software interrupt `number` with the given registers, answered in place.
  virtual void intr(uint8_t number, Registers& regs) = 0;
  // Called once in every iteration of a busy-wait: lets time pass and interrupts arrive.
  virtual void relax() = 0;
  // A free-running microsecond timer (the PC's timer chip), for bounding waits.
  virtual uint64_t micros() = 0;
};

}  // namespace platform
