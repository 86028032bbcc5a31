/*
 * Drives the display requests through an emulated door and compares what the caller received with
 * what the local screen shows. A fixture opens COM1 in the display mode under test, a request goes
 * in, and Sent() drains the port before its text is read. Carrier loss comes back as a thrown
 * platform::Halt.
 */
#include "door/graph.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/halt.h"
#include "platform/line/scripted_peer.h"
#include "support/door_fixture.h"
#include "support/emulated_pc.h"

namespace door {
namespace {

using testing_support::DoorFixture;

// A base listed ahead of DoorFixture, because bases are built in that order: DoorFixture's
// constructor is handed &peer, and a plain member of GraphFixture would not exist yet.
struct Peer {
  platform::line::ScriptedPeer peer;
};

// A caller on COM1 at 38400 bit/s through the door's own UART driver.
struct GraphFixture : Peer, DoorFixture {
  explicit GraphFixture(uint8_t mode) : DoorFixture(testing_support::LineOn(1, &peer)) {
    s.Com_port = 1;
    s.baud_rate = 38400;
    s.graphics = mode;
    comm.AsyncOpenPort();
    comm.AsyncSetBaud(38400);
  }
  // What the caller has received once the output ring and the UART have emptied.
  std::string Sent() {
    uart.ComWaitForClear(1);
    pc.FinishOutput();
    return peer.sent_text();
  }
  std::size_t Releases() const { return static_cast<std::size_t>(pc.service_log().total()); }
};

TEST(Graph, EncodesEachRequestForTheDisplayMode) {
  struct Case {
    const char* what;
    uint8_t mode;
    void (*request)(Graph&);
    std::string sent;
  };
  // Colour numbers are split into bits: 9 is 8 + 1, so bright sends "1;" and blue 1 becomes 34. 28
  // is 16 + 8 + 4, yet only blink is sent with the red; 41 keeps 41 - 32 = 9.
  const Case cases[] = {
      {"ANSI clear", ANSI, [](Graph& g) { g.sclrscr(); }, "\x1B[2J"},
      {"ASCII clear", ASCII, [](Graph& g) { g.sclrscr(); }, "\x0C"},
      {"no mode clear", 0, [](Graph& g) { g.sclrscr(); }, ""},
      {"RIP clear", RIP, [](Graph& g) { g.sclrscr(); }, ""},
      {"ANSI position", ANSI, [](Graph& g) { g.sgoto_xy(1, 1); }, "\x1B[1;1f"},
      {"no range check", ANSI, [](Graph& g) { g.sgoto_xy(100, 1); }, "\x1B[1;100f"},
      {"ASCII position", ASCII, [](Graph& g) { g.sgoto_xy(5, 5); }, ""},
      {"grey", ANSI, [](Graph& g) { g.set_foreground(7); }, "\x1B[;37m"},
      {"bright blue", ANSI, [](Graph& g) { g.set_foreground(9); }, "\x1B[;1;34m"},
      {"yellow", ANSI, [](Graph& g) { g.set_foreground(14); }, "\x1B[;1;33m"},
      {"blinking red", ANSI, [](Graph& g) { g.set_foreground(20); }, "\x1B[;5;31m"},
      {"blinking bright red", ANSI, [](Graph& g) { g.set_foreground(28); }, "\x1B[;5;31m"},
      {"past 31 wraps", ANSI, [](Graph& g) { g.set_foreground(41); }, "\x1B[;1;34m"},
      {"ASCII colour", ASCII, [](Graph& g) { g.set_foreground(12); }, ""},
      {"reset on grey", ANSI, [](Graph& g) { g.set_background(0); }, "\x1B[0m"},
      {"blue background", ANSI, [](Graph& g) { g.set_background(1); }, "\x1B[44m"},
      {"no bright background", ANSI, [](Graph& g) { g.set_background(8); }, ""},
      {"black after white", ANSI,
       [](Graph& g) {
         g.set_foreground(15);
         // The foreground is no longer 7, so background 0 is sent as 40; on grey the same request
         // is the full reset 0m.
         g.set_background(0);
       },
       "\x1B[;1;37m\x1B[40m"},
      {"plain text in any mode", MAX, [](Graph& g) { g.gwrite("hi\x1B[m"); }, "hi\x1B[m"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, since colours kept in the session change what a later request
    // sends.
    GraphFixture f(c.mode);
    c.request(f.graph);
    EXPECT_EQ(f.Sent(), c.sent) << c.what;
  }
}

TEST(Graph, KeepsTheColoursItWasAskedFor) {
  GraphFixture ansi(ANSI);
  ansi.graph.set_foreground(300);
  ansi.graph.set_background(3);
  // 9 is dropped, not masked to 1, so the 3 stays.
  ansi.graph.set_background(9);
  EXPECT_EQ(ansi.s.textf, 300 & 0xFF);
  EXPECT_EQ(ansi.s.textb, 3);

  GraphFixture ascii(ASCII);
  // Makes the screen bright red first, so the 0x07 below shows that the graph calls put it back.
  ascii.console.TextColor(12);
  ascii.graph.set_foreground(12);
  ascii.graph.set_background(4);
  EXPECT_EQ(ascii.s.textf, 12);
  EXPECT_EQ(ascii.s.textb, 0);
  EXPECT_EQ(ascii.console.TextAttr(), 0x07) << "ASCII keeps light grey on black locally";
}

TEST(Graph, ShowsLocallyAndReleasesTheSliceEveryTime) {
  GraphFixture f(ANSI);
  const std::size_t before = f.Releases();
  f.graph.gwrite("\x1B[1;31mX");
  EXPECT_EQ(f.console.At(1, 1).ch, 'X');
  EXPECT_EQ(f.console.At(1, 1).attr, 0x0C) << "the local interpreter rendered the colour";
  EXPECT_EQ(f.Releases(), before + 1);

  GraphFixture plain(ASCII);
  plain.graph.gwrite("\x1B[1;31mX");
  EXPECT_EQ(plain.console.RowBytes(1).substr(0, 8), "\x1B[1;31mX") << "ESC shows as a glyph";
}

TEST(Graph, ALocalSessionSendsNothingAndAsksNoCarrier) {
  GraphFixture f(ANSI);
  f.s.Local = true;
  // If the carrier were asked for, the request would throw Halt and fail the test.
  f.peer.SetDcd(0, false);
  f.graph.sclrscr();
  EXPECT_EQ(f.Sent(), "");
}

TEST(Graph, CarrierLossEndsTheSessionBeforeAnythingIsShown) {
  GraphFixture f(ANSI);
  f.peer.SetDcd(0, false);
  // "never" would land on row 1, so the blanks there show that the carrier is tested before the
  // local write.
  f.console.GotoXY(1, 1);
  try {
    f.graph.gwrite("never");
    FAIL() << "carrier loss ends the program";
  } catch (const platform::Halt& h) {
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.why, "COM1: no carrier; nothing restored") << "the carrier-loss unit's reason";
  }
  EXPECT_EQ(f.Sent(), "");
  EXPECT_EQ(f.console.RowBytes(3).substr(0, 43), "User Has Dropped Carrier - Returning to BBS");
  EXPECT_EQ(f.console.RowBytes(1).substr(0, 5), "     ");
}

TEST(Graph, ALineOfTheFullLengthLosesItsEnd) {
  GraphFixture f(ASCII);
  f.unit.swriteln("ab");
  f.unit.swriteln(std::string(254, 'x'));
  f.unit.swriteln(std::string(255, 'y'));
  // The text with its "\n\r" is held to 255 characters: 254 leaves room for "\n" alone, 255 for
  // neither.
  EXPECT_EQ(f.Sent(), "ab\n\r" + std::string(254, 'x') + "\n" + std::string(255, 'y'));
}

}  // namespace
}  // namespace door
