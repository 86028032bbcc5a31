/*
 * Checks the scripted peer against explicit microsecond times, with no real clock or descriptors.
 * Each test first scripts input, line changes or a hang-up, then queries the peer at chosen times
 * and compares what it delivers or has recorded.
 */
#include "platform/line/scripted_peer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::line {
namespace {

// Takes bytes until the peer has none due at now_us; later ones stay queued for the next call.
std::string Drain(ScriptedPeer& peer, uint64_t now_us) {
  std::string got;
  while (const auto byte = peer.Receive(now_us))
    got.push_back(static_cast<char>(*byte));
  return got;
}

TEST(ScriptedPeer, InjectedBytesArriveFromTheirTimeOnInOrder) {
  ScriptedPeer peer;
  // Injected out of time order on purpose: "ab" at 100 must come before "cd", while "e", also at
  // 200, stays behind "cd" as it was injected later.
  peer.Inject(200, "cd");
  peer.Inject(100, "ab");
  peer.Inject(200, "e");
  peer.InjectXoff(300);
  peer.InjectXon(300);
  EXPECT_EQ(Drain(peer, 99), "");
  EXPECT_EQ(Drain(peer, 150), "ab");
  EXPECT_EQ(Drain(peer, 250), "cde");
  // XOFF is 0x13 and XON is 0x11, delivered in the order they were injected.
  EXPECT_EQ(Drain(peer, 300), "\x13\x11");
  EXPECT_EQ(peer.pending_input(), 0u);
}

TEST(ScriptedPeer, ModemLinesFollowTheScript) {
  ScriptedPeer peer;
  peer.SetDcd(100, false);
  peer.SetCts(100, false);
  peer.SetRi(50, true);
  peer.SetRi(80, false);
  peer.SetDsr(300, false);
  peer.SetDcd(200, true);
  struct Step {
    uint64_t at_us;
    ModemLines lines;
  };
  // A change counts from its own time on: at 100 carrier and CTS are already down. RI is up from
  // 50 until 80, so 60 sees it and 90 does not.
  const Step steps[] = {
      {0, {true, true, true, false}},    {60, {true, true, true, true}},
      {90, {true, true, true, false}},   {100, {false, false, true, false}},
      {250, {true, false, true, false}}, {300, {true, false, false, false}},
  };
  for (const Step& s : steps) {
    const ModemLines m = peer.Lines(s.at_us);
    EXPECT_EQ(m.dcd, s.lines.dcd) << s.at_us;
    EXPECT_EQ(m.cts, s.lines.cts) << s.at_us;
    EXPECT_EQ(m.dsr, s.lines.dsr) << s.at_us;
    EXPECT_EQ(m.ri, s.lines.ri) << s.at_us;
  }
}

TEST(ScriptedPeer, RecordsWhatWasSentWithItsTimes) {
  ScriptedPeer peer;
  peer.Send('h', 87);
  peer.Send('i', 173);
  EXPECT_EQ(peer.sent(), (std::vector<ScriptedPeer::SentByte>{{'h', 87}, {'i', 173}}));
  EXPECT_EQ(peer.sent_text(), "hi");
}

TEST(ScriptedPeer, HangsUpAfterTheGivenNumberOfBytes) {
  ScriptedPeer peer;
  peer.HangUpAfter(2);
  peer.Send('a', 10);
  EXPECT_TRUE(peer.Lines(10).dcd);
  peer.Send('b', 20);
  EXPECT_FALSE(peer.Lines(20).dcd);
  EXPECT_EQ(peer.hung_up_at_us(), 20u);
  // A byte sent after the hang-up is still recorded, but the hang-up time stays at the second
  // byte's 20.
  peer.Send('c', 30);
  EXPECT_EQ(peer.hung_up_at_us(), 20u);
  EXPECT_EQ(peer.sent_text(), "abc");
}

TEST(ScriptedPeer, WithHardwareFlowControlItHoldsItsBytesWhileRtsIsLow) {
  ScriptedPeer peer;
  peer.set_honour_rts(true);
  peer.Inject(0, "xy");
  // The byte has been due since 0, but it is held until SetControl raises its second argument.
  EXPECT_EQ(peer.Receive(10), std::nullopt);
  peer.SetControl(true, true);
  EXPECT_EQ(peer.Receive(10), 'x');
  peer.SetControl(true, false);
  EXPECT_EQ(peer.Receive(10), std::nullopt);
  EXPECT_EQ(peer.controls(), (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
}

TEST(ScriptedPeer, StartsWithTheLinesItIsGiven) {
  // All four lines start low here, whereas a default peer starts with DCD, CTS and DSR up.
  ScriptedPeer peer(ModemLines{});
  const ModemLines m = peer.Lines(0);
  EXPECT_FALSE(m.dcd || m.cts || m.dsr || m.ri);
}

}  // namespace
}  // namespace platform::line
