// The host's say over the emulated PC and its lines: whether the program is to stop, giving the
// host CPU away when the door gives up its time slice, and blocking the host while the machine
// waits for a line. The PC and the lines are handed one of these; they never look at the
// host's signals or scheduler themselves.
//
// A stop is requested, never thrown at anyone: a line that is waiting (a slow peer, pacing, a
// poll for news) ends its wait early and returns with its state whole, and the PC turns the
// request into the end of the program at its next platform call, between device updates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/line/endpoint.h"

namespace platform {

class HostControl {
 public:
  virtual ~HostControl() = default;
  // The exit code the host wants the program to end with (128 + N after signal N), from the
  // moment it wants that; nullopt until then. Once requested it stays requested.
  virtual std::optional<int> StopRequested() const = 0;
  // The door has given up its time slice: the host CPU may run something else now.
  virtual void GiveUpSlice() = 0;
  // A wait in the host (a listen for its caller, a slow peer) woke without news, on a signal or
  // at the end of a slice: what the host shows catches up meanwhile (a resized terminal is
  // redrawn), rather than only when the wait is over.
  virtual void WhileWaiting() const {}
  // Blocks at most timeout_us of host time until one of the lines has news; the lines share
  // the time, each waiting in turn. A requested stop ends the waits early.
  virtual void WaitOnLines(std::span<line::Endpoint* const> lines, uint64_t timeout_us) {
    if (lines.empty()) return;
    const uint64_t each_us = std::max<uint64_t>(1, timeout_us / lines.size());
    for (line::Endpoint* line : lines) {
      if (StopRequested()) return;
      line->Wait(each_us);
    }
  }
};

// A host that never asks for a stop and keeps its CPU: for a PC or a line used on its own, by
// tests and tools, with nothing around it that could stop it.
class DetachedHost final : public HostControl {
 public:
  std::optional<int> StopRequested() const override { return std::nullopt; }
  void GiveUpSlice() override {}
};

// The one detached host; it has no state.
inline DetachedHost& Detached() {
  static DetachedHost host;
  return host;
}

}  // namespace platform
