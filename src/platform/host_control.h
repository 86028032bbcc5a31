// The host's say over the emulated PC and its lines: whether the program is to stop, giving the
// host CPU away when the door gives up its time slice, and connecting a line when the program
// first opens the port it is wired to. The PC and the lines are handed one of these; they never
// look at the host's signals, scheduler or endpoints themselves.
//
// A stop is requested, never thrown at anyone: a line that is waiting (a slow peer, pacing, a
// poll for news) ends its wait early and returns with its state whole, and the PC turns the
// request into the end of the program at its next platform call, between device updates.
#pragma once

#include <cstddef>
#include <optional>

namespace platform {

class HostControl {
 public:
  virtual ~HostControl() = default;
  // The exit code the host wants the program to end with (128 + N after signal N), from the
  // moment it wants that; nullopt until then. Once requested it stays requested.
  virtual std::optional<int> StopRequested() const = 0;
  // The door has given up its time slice: the host CPU may run something else now.
  virtual void GiveUpSlice() = 0;
  // The program opens COM port + 1 (its first access to a register of that port's UART, or its
  // first FOSSIL call for it): the host connects what the port is wired to now, if that waits
  // for a peer (a connect, a listen for the caller). What a line that cannot be connected
  // means is the host's to say: it asks for a stop, which the PC ends the program with before
  // the access goes on, or it leaves the line without carrier. Called once per port.
  virtual void ConnectLine(std::size_t port) { (void)port; }
  // A wait in the host (a listen for its caller, a slow peer) woke without news, on a signal or
  // at the end of a slice: what the host shows catches up meanwhile (a resized terminal is
  // redrawn), rather than only when the wait is over.
  virtual void WhileWaiting() const {}
};

// A host that never asks for a stop, keeps its CPU and has nothing to connect: for a PC or a
// line used on its own, by tests and tools, with nothing around it that could stop it.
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
