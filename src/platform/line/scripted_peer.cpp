/*
 * Plays the far end of a line from a script and records what the near end does. Input bytes and
 * signal changes sit in two queues ordered by time, and take effect only when Receive, Lines or a
 * hang-up in Send reaches their time. Sent bytes, taken bytes and control settings are kept for
 * inspection afterwards.
 */
#include "platform/line/scripted_peer.h"

#include <algorithm>

namespace platform::line {

void ScriptedPeer::Inject(uint64_t at_us, std::string_view bytes) {
  for (char c : bytes)
    InjectByte(at_us, static_cast<uint8_t>(c));
}

void ScriptedPeer::InjectByte(uint64_t at_us, uint8_t byte) {
  // After every byte due at the same time or earlier, so equal times keep their order.
  const auto pos = std::upper_bound(input_.begin(), input_.end(), at_us,
                                    [](uint64_t t, const Arrival& a) { return t < a.at_us; });
  input_.insert(pos, Arrival{at_us, byte});
}

void ScriptedPeer::Change(uint64_t at_us, Signal signal, bool on) {
  // Equal times keep the order of the calls: on and then off, both at 100, leaves the signal off.
  const auto pos = std::upper_bound(changes_.begin(), changes_.end(), at_us,
                                    [](uint64_t t, const LineChange& c) { return t < c.at_us; });
  changes_.insert(pos, LineChange{at_us, signal, on});
}

void ScriptedPeer::Apply(const LineChange& change) {
  switch (change.signal) {
    case Signal::Dcd:
      lines_.dcd = change.on;
      break;
    case Signal::Cts:
      lines_.cts = change.on;
      break;
    case Signal::Dsr:
      lines_.dsr = change.on;
      break;
    case Signal::Ri:
      lines_.ri = change.on;
      break;
  }
}

void ScriptedPeer::ApplyChangesUntil(uint64_t now_us) {
  while (!changes_.empty() && changes_.front().at_us <= now_us) {
    Apply(changes_.front());
    changes_.pop_front();
  }
}

std::string ScriptedPeer::sent_text() const {
  std::string text;
  text.reserve(sent_.size());
  for (const SentByte& s : sent_)
    text.push_back(static_cast<char>(s.byte));
  return text;
}

void ScriptedPeer::Send(uint8_t byte, uint64_t at_us) {
  sent_.push_back(SentByte{byte, at_us});
  // With a limit of 3, the third byte drops DCD and is itself still recorded. The recorded time
  // keeps later bytes from hanging up again, but a change scripted for later can still raise DCD.
  if (hang_up_after_ && !hung_up_at_us_ && sent_.size() >= *hang_up_after_) {
    // Changes scripted up to now happen first; the hang-up is the latest thing on the line.
    ApplyChangesUntil(at_us);
    lines_.dcd = false;
    hung_up_at_us_ = at_us;
  }
}

std::optional<uint8_t> ScriptedPeer::Receive(uint64_t now_us) {
  // While RTS is low, due bytes stay queued and none are lost; they come out once it rises.
  if (honour_rts_ && !rts_) return std::nullopt;
  if (input_.empty() || input_.front().at_us > now_us) return std::nullopt;
  const uint8_t byte = input_.front().byte;
  input_.pop_front();
  taken_.push_back(byte);
  return byte;
}

ModemLines ScriptedPeer::Lines(uint64_t now_us) {
  ApplyChangesUntil(now_us);
  return lines_;
}

void ScriptedPeer::SetControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  controls_.emplace_back(dtr, rts);
}

}  // namespace platform::line
