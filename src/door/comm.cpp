/*
 * Sends each serial operation to the FOSSIL or the UART driver, reading AsyncType afresh on every
 * call. The UART driver takes Com_port as it stands, the FOSSIL driver one less. Opening a port on
 * either path sets the locked baud rate and discards output left over.
 */
#include "door/comm.h"

namespace door {

namespace {

constexpr uint8_t kWordSize = 8;
constexpr char kParity = 'N';
constexpr uint8_t kStopBits = 1;
constexpr int16_t kHighestIrq = 15;

}  // namespace

Comm::Comm(Session& session, Uart& uart, Fossil& fossil)
    : s_(session), uart_(uart), fossil_(fossil) {}

uint16_t Comm::FossilPort() const {
  // Com_port must be at least 1: COM2 gives 1, but 0 would wrap to 65535.
  return static_cast<uint16_t>(s_.Com_port - 1);
}

// The override replaces the port's IRQ for the rest of the run. A low byte above 15 names no
// line of the two controllers and is not applied: the table's IRQ stays.
void Comm::ApplyIrqOverride() {
  // Zero or a negative value means no override.
  if (s_.NonSIrq <= 0 || !Uart::InRange(s_.Com_port)) return;
  // The high byte is dropped before the range test: 261 (0x105) gives IRQ 5, while 16 stays 16 and
  // is refused.
  const uint8_t irq = static_cast<uint8_t>(s_.NonSIrq & 0xFF);
  if (irq > kHighestIrq) return;
  uart_.SetIrq(s_.Com_port, irq);
}

void Comm::AsyncOpenPort() {
  if (s_.AsyncType == AsyncIoTypes::Fossil) {
    fossil_.ActivatePort(FossilPort());
    fossil_.SetBaud(FossilPort(), s_.lockedbaud, N81);
    fossil_.ClearOutBuffer(FossilPort());
    fossil_.ClearInBuffer(FossilPort());
    return;
  }
  // Applied ahead of OpenCom, so the port is opened with its IRQ already replaced.
  ApplyIrqOverride();
  uart_.OpenCom(s_.Com_port, internalinsize, internaloutsize);
  uart_.ComParams(s_.Com_port, s_.lockedbaud, kWordSize, kParity, kStopBits);
  AsyncPurgeOutput();
  AsyncFlushOutput();
}

void Comm::AsyncSetBaud(int32_t n) {
  if (s_.AsyncType == AsyncIoTypes::Fossil) {
    fossil_.SetBaud(FossilPort(), n, N81);
  } else {
    uart_.ComParams(s_.Com_port, n, kWordSize, kParity, kStopBits);
  }
}

void Comm::AsyncSendStr(std::string_view s) {
  if (s_.AsyncType == AsyncIoTypes::Fossil) {
    fossil_.ComWrite(FossilPort(), s);
  } else {
    uart_.I_ComWrite(s_.Com_port, s);
  }
}

bool Comm::AsyncCarrierPresent() {
  if (s_.AsyncType == AsyncIoTypes::Fossil) return fossil_.CarrierDetected(FossilPort());
  return uart_.DCDStat(s_.Com_port);
}

void Comm::AsyncFlushOutput() {
  // With FOSSIL this returns at once, so a caller can't count on the output having been sent.
  if (s_.AsyncType == AsyncIoTypes::Internal) uart_.ComWaitForClear(s_.Com_port);
}

void Comm::AsyncPurgeOutput() {
  if (s_.AsyncType == AsyncIoTypes::Fossil) {
    fossil_.ClearOutBuffer(FossilPort());
  } else {
    uart_.ClearCom(s_.Com_port, 'O');
  }
}

}  // namespace door
