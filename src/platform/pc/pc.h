// The emulated PC: ports, interrupt controllers, UARTs, the FOSSIL service and the DOS and
// multitasker services, on deterministic virtual time.
#pragma once

#include <array>
#include <cstdint>

#include "platform/line/endpoint.h"
#include "platform/machine.h"

namespace platform::pc {

enum class Environment { Dos, Os2, Windows, DesqView };

struct PcConfig {
  Environment environment = Environment::Dos;
  bool fossil_resident = true;
  // What COM1..COM4 are wired to; nullptr is no line at all.
  std::array<line::Endpoint*, 4> lines{};
};

class Pc : public Machine {
 public:
  explicit Pc(const PcConfig& config);

  uint8_t inb(uint16_t port) override;
  void outb(uint16_t port, uint8_t value) override;
  void cli() override { if_ = false; }
  void sti() override { if_ = true; }
  bool interrupts_enabled() const override { return if_; }
  Vector getvect(uint8_t number) override { return vectors_[number]; }
  void setvect(uint8_t number, Vector handler) override { vectors_[number] = handler; }
  void intr(uint8_t number, Registers& regs) override;
  void relax() override;
  uint64_t micros() override { return now_us_; }

 private:
  PcConfig config_;
  bool if_ = true;
  std::array<Vector, 256> vectors_{};
  uint64_t now_us_ = 0;
};

}  // namespace platform::pc
