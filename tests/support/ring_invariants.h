// What must hold of a UART driver port's rings and status bits whenever the foreground looks
// (between operations, with the handler not running), whatever the traffic: the one statement of
// it, for the property test and the fuzz target alike. Written from the ring convention, not
// from the driver's code:
//  - the four indices lie inside their rings;
//  - head = tail is exactly one of empty and full, head != tail neither;
//  - an overflow bit never stands without its full bit;
//  - a hold never stands without its flow-control switch.
// Header only, so that the fuzz targets can use it without the test library.
#pragma once

#include <cstdint>
#include <string>

#include "door/uart.h"

namespace testing_support {

// Empty when the port's tables are consistent; otherwise each broken rule, with the values.
inline std::string RingInvariantsBroken(const door::UartPort& u) {
  std::string broken;
  auto rule = [&broken](bool holds, const std::string& what) {
    if (holds) return;
    if (!broken.empty()) broken += "; ";
    broken += what;
  };
  auto ring = [&](const char* name, uint16_t head, uint16_t tail, uint16_t size, bool empty,
                  bool full, bool overflow) {
    const std::string at = std::string(name) + " ring (head " + std::to_string(head) + ", tail " +
                           std::to_string(tail) + ", size " + std::to_string(size) + ")";
    rule(head < size && tail < size, at + ": an index outside the ring");
    rule(!(empty && full), at + ": both empty and full");
    rule(head != tail || empty || full, at + ": head on tail, neither empty nor full");
    rule(head == tail || (!empty && !full), at + ": head off tail, yet empty or full");
    rule(!overflow || full, at + ": overflow without a full ring");
  };
  const uint8_t st = u.C_Status;
  ring("input", u.C_InHead, u.C_InTail, u.C_InSize, (st & door::C_InEmpty) != 0,
       (st & door::C_InFull) != 0, (st & door::C_InOverflow) != 0);
  ring("output", u.C_OutHead, u.C_OutTail, u.C_OutSize, (st & door::C_OutEmpty) != 0,
       (st & door::C_OutFull) != 0, (st & door::C_OutOverflow) != 0);
  rule(!(st & door::C_CTSHold) || (u.C_Ctrl & door::C_CTSFlow), "a CTS hold without CTS flow");
  rule(!(st & door::C_XOFFHold) || (u.C_Ctrl & door::C_XonXoff), "an XOFF hold without XON/XOFF");
  return broken;
}

}  // namespace testing_support
