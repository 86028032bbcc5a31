#include "door/fossil.h"

#include <cstddef>

namespace door {

namespace {

constexpr uint8_t kFossilInt = 0x14;

constexpr uint8_t kSetParameters = 0x00;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInitialise = 0x04;
constexpr uint8_t kPurgeOutput = 0x09;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kWriteBlock = 0x19;

constexpr uint16_t kPresenceProbePort = 0x00FF;
constexpr uint16_t kSignature = 0x1954;
constexpr uint8_t kModemLinesUsed = CTS | DSR | RI | DCD;

// A speed's code in bits 5 to 7: the code of the slowest speed the driver knows that is at
// least as fast. The listed speeds and ranges all fall out of this, and so do the speeds
// between them (19201 runs at 38400, 57600 at the 57600 code, 115200 and above at the top
// code); below 2400, where the driver has no code, the port runs at 2400.
struct SpeedRow {
  int32_t up_to;
  uint8_t code;
};
constexpr SpeedRow kSpeedRows[] = {
    {2400, 0xA0},  {4800, 0xC0},  {9600, 0xE0},  {19200, 0x00},
    {38400, 0x20}, {57600, 0x40}, {76800, 0x60},
};
constexpr uint8_t kTopSpeedCode = 0x80;

}  // namespace

uint8_t Fossil::SpeedCode(int32_t Baud) {
  for (const SpeedRow& row : kSpeedRows) {
    if (Baud <= row.up_to) return row.code;
  }
  return kTopSpeedCode;
}

uint16_t Fossil::Call(uint8_t function, uint16_t Port, uint8_t al) {
  platform::Registers r;
  r.set_ah(function);
  r.set_al(al);
  r.dx = Port;
  machine_.intr(kFossilInt, r);
  return r.ax;
}

bool Fossil::SetBaud(uint16_t Port, int32_t Baud, uint8_t Parms) {
  // The code only replaces bits 5 to 7; the line settings in bits 0 to 4 stay as passed.
  const uint8_t al = static_cast<uint8_t>((Parms | SpeedCode(Baud)) & 0xFF);
  const uint16_t status = Call(kSetParameters, Port, al);
  return (status & kModemLinesUsed) != 0;
}

bool Fossil::CarrierDetected(uint16_t Port) {
  return (Call(kStatus, Port, 0) & DCD) != 0;
}

bool Fossil::FossilPresent() {
  return Call(kInitialise, kPresenceProbePort, 0) == kSignature;
}

void Fossil::ActivatePort(uint16_t Port) {
  answered_ = Call(kInitialise, Port, 0) == kSignature;
}

void Fossil::ClearOutBuffer(uint16_t Port) {
  Call(kPurgeOutput, Port, 0);
}

void Fossil::ClearInBuffer(uint16_t Port) {
  Call(kPurgeInput, Port, 0);
}

std::size_t Fossil::WriteBlock(uint16_t Port, std::string_view text) {
  platform::Registers r;
  r.set_ah(kWriteBlock);
  r.dx = Port;
  r.cx = static_cast<uint16_t>(text.size());
  r.es_di = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  machine_.intr(kFossilInt, r);
  return r.ax < text.size() ? r.ax : text.size();
}

// A driver's transmit buffer is a few kilobytes; a screen written faster than the line runs
// fills it, and whatever a single call could not place would be lost to the caller.
void Fossil::ComWrite(uint16_t Port, std::string_view Msg) {
  if (!FossilPresent()) return;
  std::string_view rest = Msg;
  StillTimer still;
  for (;;) {
    const std::size_t taken = WriteBlock(Port, rest);
    rest.remove_prefix(taken);
    if (rest.empty()) return;
    if (taken > 0) {
      still.Moved();
    } else {
      if (!CarrierDetected(Port)) return;
      if (still.StillFor(machine_, kMinWaitMicros)) return;
    }
    machine_.relax();
  }
}

}  // namespace door
