// The resident FOSSIL driver through INT 14h, as a FOSSIL client calls it.
#include "platform/pc/fossil_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"

namespace platform::pc {
namespace {

using line::ScriptedPeer;

constexpr uint8_t kFossil = 0x14;

// DX is the port and comes before AL, so a character to send is the last argument: `Call(pc, 0x0B,
// 0, 'x')`.
Registers Call(Machine& m, uint8_t ah, uint16_t dx, uint8_t al = 0) {
  Registers r;
  r.set_ah(ah);
  r.set_al(al);
  r.dx = dx;
  m.intr(kFossil, r);
  return r;
}

// `cx` can claim another length than the text really has, while ES:DI always spans just the text.
// The span points into `text`, which has to stay alive until the interrupt returns. Without `cx`
// the length is cut to 16 bits.
Registers WriteBlock(Machine& m, uint16_t port, const std::string& text,
                     std::optional<uint16_t> cx = std::nullopt) {
  Registers r;
  r.set_ah(0x19);
  r.dx = port;
  r.cx = cx ? *cx : static_cast<uint16_t>(text.size());
  r.es_di = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  m.intr(kFossil, r);
  return r;
}

struct FossilTest : ::testing::Test {
  // Declared before `pc`, which is built with a pointer to it and so must be destroyed first.
  ScriptedPeer peer;
  Pc pc{testing_support::LineOn(1, &peer)};

  // Only for a machine with the driver resident; `pc.fossil()` is null otherwise, as the
  // `FossilAbsent` test shows.
  FossilService& fossil() { return *pc.fossil(); }
  // Ten bits for a character: start, eight data, stop. At 2400 bit/s that is 4,166,666 ns, rounded
  // down, so longer frames need another figure.
  uint64_t CharNs(uint32_t bps) { return 10 * kNanosPerSecond / bps; }
};

TEST_F(FossilTest, ThePresenceCheckAnswersTheSignatureAndLeavesThePortsAlone) {
  const std::size_t controls = peer.controls().size();
  // DX=00FFh names no port and only asks whether a driver is there. BL returns 19h, the number of
  // the write-block function used in these tests.
  const Registers r = Call(pc, 0x04, 0x00FF);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bx >> 8, 5);
  EXPECT_EQ(r.bx & 0xFF, 0x19);
  EXPECT_EQ(peer.controls().size(), controls);
  EXPECT_FALSE(fossil().port(0).active);
}

TEST(FossilAbsent, Int14hNeverAnswersTheSignature) {
  PcConfig config;
  config.fossil_resident = false;
  Pc pc(config);
  EXPECT_EQ(pc.fossil(), nullptr);
  // 1954h is itself among the inputs, so a service that merely left AX alone would fail too.
  for (const uint16_t ax : std::vector<uint16_t>{0x0400, 0x04FF, 0x0300, 0x0003, 0x1954}) {
    for (const uint16_t dx : std::vector<uint16_t>{0x0000, 0x00FF}) {
      Registers r;
      r.ax = ax;
      r.dx = dx;
      pc.intr(kFossil, r);
      EXPECT_NE(r.ax, 0x1954) << ax << " " << dx;
      EXPECT_EQ(r.ax & 0x80, 0) << ax << " " << dx;  // no carrier either
    }
  }
}

TEST_F(FossilTest, InitialisingAPortRaisesDtrAndTakesTheCallersBytes) {
  const Registers r = Call(pc, 0x04, 0);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_TRUE(peer.dtr());
  EXPECT_TRUE(fossil().port(0).active);
  peer.Inject(pc.now_ns() / kNanosPerMicro, "hi");
  pc.RunFor(10 * kNanosPerMilli);
  EXPECT_EQ(fossil().port(0).input_queued, 2u);
  EXPECT_EQ(pc.inb(testing_support::kCom1 + testing_support::kLsr) & 0x01, 0);  // not the UART's
  // 0Ch peeks without taking the byte, so the 02h read below returns the same `h`. FFFFh from 0Ch
  // means that the buffer is empty.
  EXPECT_EQ(Call(pc, 0x0C, 0).ax, 'h');
  EXPECT_EQ(Call(pc, 0x02, 0).ax, 'h');
  EXPECT_EQ(Call(pc, 0x02, 0).ax, 'i');
  EXPECT_EQ(Call(pc, 0x0C, 0).ax, 0xFFFF);

  // Deinitialised, the port lets go of the line; DTR stays as it was.
  Call(pc, 0x05, 0);
  EXPECT_TRUE(peer.dtr());
  // With the port released the same kind of byte now lands in the UART, where the receive bit of
  // the line status register shows it.
  peer.Inject(pc.now_ns() / kNanosPerMicro, "x");
  pc.RunFor(10 * kNanosPerMilli);
  EXPECT_EQ(fossil().port(0).input_queued, 0u);
  EXPECT_EQ(pc.inb(testing_support::kCom1 + testing_support::kLsr) & 0x01, 0x01);
}

TEST_F(FossilTest, StatusWordsCarryBufferStateAndModemLines) {
  Call(pc, 0x04, 0);
  Call(pc, 0x00, 0, 0xA3);  // 2400 bit/s: slow enough to look at a byte under way
  struct Step {
    const char* what;
    std::function<void()> act;
    uint16_t status;
  };
  // The steps build on each other, so their order matters. In the high byte 40h is output empty,
  // 20h room for output and 01h input waiting; in the low byte 80h is carrier, 40h ring, 20h DSR,
  // 10h CTS and 08h always set. The idle word 60B8h is thus 80h+20h+10h+08h below 40h+20h.
  const Step steps[] = {
      {"idle, connected", [] {}, 0x60B8},
      {"a byte going out", [&] { Call(pc, 0x0B, 0, 'x'); }, 0x20B8},
      {"sent", [&] { pc.RunFor(CharNs(2400)); }, 0x60B8},
      {"input waiting",
       [&] {
         peer.Inject(pc.now_ns() / kNanosPerMicro, "y");
         pc.RunFor(2 * kNanosPerMilli);
       },
       0x61B8},
      {"carrier and CTS gone, ringing",
       [&] {
         const uint64_t now = pc.now_ns() / kNanosPerMicro;
         peer.SetDcd(now, false);
         peer.SetCts(now, false);
         peer.SetRi(now, true);
       },
       0x6168},
      {"input purged", [&] { Call(pc, 0x0A, 0); }, 0x6068},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(Call(pc, 0x03, 0).ax, s.status) << s.what;
  }
  // Nothing wired to port 2: only the bit that is always set.
  EXPECT_EQ(Call(pc, 0x03, 2).ax, 0x6008);
}

TEST_F(FossilTest, SetParametersTakesTheSpeedCodeAndFrame) {
  struct Case {
    uint8_t al;
    line::LineFormat format;
  };
  // Bits 7-5 pick the speed, 4-3 the parity, 2 the stop bits and 1-0 the data bits. EAh is 111 01
  // 0 10: 9600, odd, one stop bit, seven data bits. Codes 000 and 001 mean 19200 and 38400, and
  // parity 10 counts as none, as F3h shows.
  const Case cases[] = {
      {0x43, {300, 8, 'N', 1}},   {0x63, {600, 8, 'N', 1}},   {0x83, {1200, 8, 'N', 1}},
      {0xA3, {2400, 8, 'N', 1}},  {0xC3, {4800, 8, 'N', 1}},  {0xE3, {9600, 8, 'N', 1}},
      {0x03, {19200, 8, 'N', 1}}, {0x23, {38400, 8, 'N', 1}}, {0x1B, {19200, 8, 'E', 1}},
      {0xEA, {9600, 7, 'O', 1}},  {0xE7, {9600, 8, 'N', 2}},  {0xF3, {9600, 8, 'N', 1}},
  };
  for (const Case& c : cases) {
    const Registers r = Call(pc, 0x00, 0, c.al);
    // Function 00h answers with the same status word as 03h.
    EXPECT_EQ(r.ax, Call(pc, 0x03, 0).ax) << int{c.al};
    const line::LineFormat f = fossil().port(0).format;
    EXPECT_EQ(f.bits_per_second, c.format.bits_per_second) << int{c.al};
    EXPECT_EQ(f.data_bits, c.format.data_bits) << int{c.al};
    EXPECT_EQ(f.parity, c.format.parity) << int{c.al};
    EXPECT_EQ(f.stop_bits, c.format.stop_bits) << int{c.al};
    EXPECT_EQ(peer.formats().back().bits_per_second, c.format.bits_per_second) << int{c.al};
  }
}

TEST_F(FossilTest, WriteBlockTakesTheBytesAndSendsThemAtTheSetSpeed) {
  Call(pc, 0x04, 0);
  Call(pc, 0x00, 0, 0xA3);
  // Taken before the write because the first byte starts on the line at that moment; every
  // expected time counts from here.
  const uint64_t start = pc.now_ns();
  EXPECT_EQ(WriteBlock(pc, 0, "hello").ax, 5);
  Call(pc, 0x08, 0);  // flush: returns once the last stop bit is out
  const uint64_t ch = CharNs(2400);
  EXPECT_EQ(pc.now_ns(), start + 5 * ch + Pc::kServiceCallNs);  // the call itself costs too
  std::vector<ScriptedPeer::SentByte> expected;
  for (uint64_t i = 0; i < 5; ++i)
    expected.push_back({static_cast<uint8_t>("hello"[i]), (start + (i + 1) * ch) / 1000});
  EXPECT_EQ(peer.sent(), expected);
}

TEST_F(FossilTest, WriteBlockNeverReadsPastTheCallersBuffer) {
  // CX claims 200 bytes but the buffer holds three, so the answer is 3 and only those go out.
  EXPECT_EQ(WriteBlock(pc, 0, "abc", 200).ax, 3);
  EXPECT_EQ(WriteBlock(pc, 0, "", 0).ax, 0);
  pc.RunFor(10 * kNanosPerMilli);
  EXPECT_EQ(peer.sent_text(), "abc");
}

TEST_F(FossilTest, AFullOutputBufferTakesOnlyWhatFits) {
  const std::string big(FossilService::kOutputBufferSize + 100, 'z');
  // The first byte starts on the line at once and leaves its place in the buffer.
  EXPECT_EQ(WriteBlock(pc, 0, big).ax, FossilService::kOutputBufferSize + 1);
  EXPECT_EQ(Call(pc, 0x03, 0).ax >> 8, 0x00);  // no room, not empty
  // 0Bh doesn't wait: with the buffer full it returns 0 and the character is not taken.
  EXPECT_EQ(Call(pc, 0x0B, 0, 'q').ax, 0);
}

TEST_F(FossilTest, PurgingOutputDropsWhatHasNotStarted) {
  Call(pc, 0x00, 0, 0x43);  // 300 bit/s
  WriteBlock(pc, 0, "abcdef");
  // Half a character time leaves `a` on the wire and the other five bytes still in the buffer.
  pc.RunFor(CharNs(300) / 2);
  Call(pc, 0x09, 0);
  // Long enough for all five to have gone out if the purge had missed them.
  pc.RunFor(10 * CharNs(300));
  EXPECT_EQ(peer.sent_text(), "a");
  EXPECT_EQ(Call(pc, 0x03, 0).ax >> 8, 0x60);
}

TEST_F(FossilTest, TransmitWithWaitWaitsForRoom) {
  // One byte goes to the line and the rest fill the buffer exactly, so `!` has no place until the
  // next byte leaves.
  const std::string big(FossilService::kOutputBufferSize + 1, 'z');
  WriteBlock(pc, 0, big);
  const uint64_t before = pc.now_ns();
  Call(pc, 0x01, 0, '!');
  EXPECT_GT(pc.now_ns(), before);
  // Full again: one byte left and `!` took its place.
  EXPECT_EQ(fossil().port(0).output_queued, FossilService::kOutputBufferSize);
}

TEST_F(FossilTest, DtrFollowsFunction06h) {
  Call(pc, 0x04, 0);
  Call(pc, 0x06, 0, 0);
  EXPECT_FALSE(peer.dtr());
  Call(pc, 0x06, 0, 1);
  EXPECT_TRUE(peer.dtr());
}

TEST_F(FossilTest, APortOutsideZeroToThreeChangesNothing) {
  for (const uint8_t ah : std::vector<uint8_t>{0x00, 0x03, 0x04, 0x19}) {
    Registers r;
    r.set_ah(ah);
    r.set_al(0x33);
    // The first number past the valid ports. AX and BX must come back as set, although 04h on a
    // valid port would overwrite AX with the signature.
    r.dx = 4;
    r.bx = 0x1234;
    pc.intr(kFossil, r);
    EXPECT_EQ(r.ax, (ah << 8) | 0x33) << int{ah};
    EXPECT_EQ(r.bx, 0x1234) << int{ah};
  }
}

}  // namespace
}  // namespace platform::pc
