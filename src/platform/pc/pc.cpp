#include "platform/pc/pc.h"

#include "platform/host/signals.h"

namespace platform::pc {

// Placeholder until the emulated hardware lands: no UARTs answer, the services answer as the
// environment says.
Pc::Pc(const PcConfig& config) : config_(config) {}

uint8_t Pc::inb(uint16_t) {
  return 0xFF;
}
void Pc::outb(uint16_t, uint8_t) {}

void Pc::intr(uint8_t number, Registers& r) {
  if (number == 0x21 && r.ah() == 0x30) {
    r.ax = config_.environment == Environment::Os2 ? 20 : 6;
  } else if (number == 0x21 && r.ax == 0x2B01) {
    r.set_al(config_.environment == Environment::DesqView ? 0x00 : 0xFF);
  } else if (number == 0x2F && r.ax == 0x160A) {
    if (config_.environment == Environment::Windows) r.ax = 0;
  }
}

void Pc::relax() {
  now_us_ += 1;
  host::ThrowIfSignalled();
}

}  // namespace platform::pc
