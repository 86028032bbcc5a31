// Display-mode output: everything the caller is shown goes through gwrite, to the local
// screen and, unless the session is local, to the modem. The clear, position and colour
// requests are encoded for the caller's terminal by the display mode.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "door/ansi.h"
#include "door/comm.h"
#include "door/multitask.h"
#include "door/session_state.h"
#include "door/str.h"
#include "platform/console.h"

namespace door {

// Foreground codes and background codes by PC colour 0 to 7.
inline constexpr std::array<std::string_view, 8> ansif{"30", "34", "32", "36",
                                                       "31", "35", "33", "37"};
inline constexpr std::array<int16_t, 8> colorb{40, 44, 42, 46, 41, 45, 43, 47};

// The exit gwrite takes (door/carrier_loss.h); the display output needs nothing else of it.
class CarrierLoss;

class Graph {
 public:
  // carrier_loss is the exit gwrite takes when the caller has hung up.
  Graph(Session& session, platform::Console& console, Ansi& ansi, Comm& comm, Multitask& multitask,
        CarrierLoss& carrier_loss);

  void gwrite(std::string_view s);
  void sclrscr();
  void sgoto_xy(uint8_t x, uint8_t y);
  void set_foreground(uint16_t f);
  void set_background(uint16_t b);

 private:
  Session& s_;
  platform::Console& console_;
  Ansi& ansi_;
  Comm& comm_;
  Multitask& multitask_;
  CarrierLoss& carrier_loss_;
};

}  // namespace door
