// A resident FOSSIL driver behind INT 14h for ports 0-3, on the same lines as COM1-COM4. It
// keeps its own buffers and paces its output at the speed set with function 00h on the
// virtual clock, as the driver's interrupt handler would drain them through the UART.
//
// References:
//  - FOSSIL Technical Committee, "Fundamentals of FOSSIL implementation and use", revision 5
//    (FSC-0015): functions 00h-0Ch and 19h, the status word (AH: 01h RDA, 02h OVRN, 20h THRE,
//    40h TSRE; AL: 08h always set, 80h DCD), the speed codes of function 00h, the signature
//    1954h of function 04h and port number 00FFh.
//  - IBM, Personal Computer AT Technical Reference, BIOS RS-232 service: the modem status
//    bits (10h CTS, 20h DSR, 40h RI) that FOSSIL drivers also report in AL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/line/endpoint.h"
#include "platform/machine.h"
#include "platform/pc/virtual_clock.h"

namespace platform::pc {

class FossilService {
 public:
  static constexpr std::size_t kPorts = 4;
  static constexpr uint16_t kSignature = 0x1954;
  static constexpr uint8_t kRevision = 5;
  static constexpr uint8_t kHighestFunction = 0x19;
  static constexpr uint16_t kNoPort = 0x00FF;  // function 04h/05h without a port
  // Large enough that a door's screens fit while the line drains them; function 19h takes
  // what fits and says how much that was.
  static constexpr std::size_t kOutputBufferSize = 8192;
  static constexpr std::size_t kInputBufferSize = 4096;
  static constexpr uint64_t kLineSamplePeriodNs = kNanosPerMilli;

  // Status word, AH.
  static constexpr uint8_t kInputAvailable = 0x01;  // RDA
  static constexpr uint8_t kInputOverrun = 0x02;    // OVRN
  static constexpr uint8_t kOutputRoom = 0x20;      // THRE
  static constexpr uint8_t kOutputEmpty = 0x40;     // TSRE
  // Status word, AL.
  static constexpr uint8_t kAlwaysSet = 0x08;
  static constexpr uint8_t kCts = 0x10;
  static constexpr uint8_t kDsr = 0x20;
  static constexpr uint8_t kRi = 0x40;
  static constexpr uint8_t kDcd = 0x80;

  // Called when a port is taken into use (04h) or let go (05h): while taken, the FOSSIL port
  // is the one reading what the caller sends.
  using LineClaim = std::function<void(std::size_t port, bool claimed)>;
  // Machine: the busy-waits of the waiting functions relax() on it.
  FossilService(VirtualClock& clock, Machine& machine,
                const std::array<line::Endpoint*, kPorts>& lines, LineClaim claim);
  ~FossilService();
  FossilService(const FossilService&) = delete;
  FossilService& operator=(const FossilService&) = delete;

  // INT 14h: AH the function, DX the port; answered in place. A port outside 0-3 (other
  // than 00FFh for 04h and 05h) and an unknown function leave the registers as they are.
  void Call(Registers& regs);

  struct PortView {
    bool active = false;  // taken into use with 04h
    bool dtr = false;
    line::LineFormat format;
    std::size_t output_queued = 0;  // not yet started on the line
    bool sending = false;           // a character is on the line now
    std::size_t input_queued = 0;
  };
  PortView port(std::size_t index) const;
  // Every port's output has left for the line.
  bool drained() const;
  uint16_t Status(std::size_t index);

 private:
  class Port;
  std::array<std::unique_ptr<Port>, kPorts> ports_;
  Machine& machine_;
  LineClaim claim_;
};

}  // namespace platform::pc
