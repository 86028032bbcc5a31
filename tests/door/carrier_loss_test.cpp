/*
 * Drives the carrier-loss exit through a door fixture and checks what it leaves behind. The exit
 * ends by throwing platform::Halt, so both tests catch that, and the FAIL after the call reports
 * an exit that returns instead. The first test loads two lists and then checks the screen, the
 * heap and the lookups; the second sets port, driver and line state and compares the reason the
 * Halt carries.
 */
#include "door/carrier_loss.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/halt.h"
#include "support/door_fixture.h"

namespace door {
namespace {

using platform::LineState;
using testing_support::DoorFixture;

TEST(CarrierLoss, TellsTheSysopGivesBothListsBackAndEndsWithZero) {
  DoorFixture f;
  f.files.Add("DROP.INI", "[DOORSYS]\r\nDosName=DOOR.SYS\r\n");
  f.files.Add("DOOR.SYS", "COM1:\r\n38400\r\n");
  // Taken before either list is loaded, so the equality at the end covers the blocks of both.
  const std::size_t free_before = f.heap.MemAvail();
  ASSERT_EQ(f.ini.LoadINI("C:\\DROP.INI"), 0);
  f.drop.ReadDrop("C:\\DOOR.SYS");
  // Shows that the second line was loaded; without this, the empty answer after the exit could
  // mean the file was never read.
  ASSERT_EQ(f.drop.DropString(2), "38400");
  ASSERT_LT(f.heap.MemAvail(), free_before);
  // Homes the cursor so that the rows below are fixed: two blank ones, the message on row 3, the
  // cursor left on row 4.
  f.console.GotoXY(1, 1);
  try {
    f.carrier_loss.dropmessage();
    FAIL() << "the carrier-loss exit ends the program";
  } catch (const platform::Halt& h) {
    EXPECT_EQ(h.code, 0);
  }
  EXPECT_EQ(f.console.RowBytes(1), std::string(80, ' '));
  EXPECT_EQ(f.console.RowBytes(2), std::string(80, ' '));
  // The message is 43 characters long, so 37 blanks fill the 80-column row.
  EXPECT_EQ(f.console.RowBytes(3),
            "User Has Dropped Carrier - Returning to BBS" + std::string(80 - 43, ' '));
  EXPECT_EQ(f.console.WhereY(), 4);
  EXPECT_EQ(f.heap.MemAvail(), free_before) << "every entry and line block given back";
  EXPECT_EQ(f.drop.DropString(2), "");
  // With the list gone the lookup falls back to the caller's default, which comes back in upper
  // case.
  EXPECT_EQ(f.ini.GetEntry("DOORSYS", "DosName", "none"), "NONE");
}

// The reason is the port's, its driver's and its line's at the moment of the loss, and the
// exit carries it to the one place that prints it.
TEST(CarrierLoss, SaysWhyTheCarrierIsAbsent) {
  struct Case {
    const char* what;
    int port;
    AsyncIoTypes driver;
    bool fossil_resident;
    LineState line;
    std::string why;
  };
  const Case cases[] = {
      {"port 0", 0, AsyncIoTypes::Internal, true, LineState::Caller,
       "COM0: no carrier: there is no such port (the door has COM1 to COM4); nothing restored"},
      {"port 5 through a FOSSIL driver", 5, AsyncIoTypes::Fossil, true, LineState::Caller,
       "COM5: no carrier: there is no such port (the door has COM1 to COM4); nothing restored"},
      {"a bad /C", 255, AsyncIoTypes::Internal, true, LineState::Caller,
       "COM255: no carrier: there is no such port (the door has COM1 to COM4); nothing restored"},
      {"no FOSSIL driver", 1, AsyncIoTypes::Fossil, false, LineState::Caller,
       "COM1: no carrier: no FOSSIL driver answered for the port (/F or the control file's "
       "FOSSIL asks for one); nothing restored"},
      {"hung up, through the FOSSIL driver", 1, AsyncIoTypes::Fossil, true, LineState::HungUp,
       "COM1: carrier lost: the caller hung up; nothing restored"},
      {"hung up", 2, AsyncIoTypes::Internal, true, LineState::HungUp,
       "COM2: carrier lost: the caller hung up; nothing restored"},
      {"nothing wired", 2, AsyncIoTypes::Internal, true, LineState::Unwired,
       "COM2: no carrier: nothing is wired to the port (--com2=wired); nothing restored"},
      {"no caller came", 3, AsyncIoTypes::Internal, true, LineState::NoCaller,
       "COM3: no carrier: no caller was there; nothing restored"},
      {"the port disagrees with its line", 4, AsyncIoTypes::Internal, true, LineState::Caller,
       "COM4: no carrier: the port reports none although its line has a caller; nothing "
       "restored"},
      {"a line that failed: its own line says so", 1, AsyncIoTypes::Internal, true,
       LineState::Failed, ""},
      {"a host that does not say", 1, AsyncIoTypes::Internal, true, LineState::Unknown,
       "COM1: no carrier; nothing restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::pc::PcConfig config;
    config.fossil_resident = c.fossil_resident;
    DoorFixture f(config);
    f.s.Com_port = static_cast<uint8_t>(c.port);
    f.s.AsyncType = c.driver;
    // All lines get the same state, so a case need not say which entry belongs to its port.
    f.notes.lines.fill(c.line);
    // Opening makes the activation call that a resident FOSSIL driver answers. The UART cases
    // reach the exit with the port unopened.
    if (c.driver == AsyncIoTypes::Fossil) f.comm.AsyncOpenPort();
    try {
      f.carrier_loss.dropmessage();
      FAIL() << "the carrier-loss exit ends the program";
    } catch (const platform::Halt& h) {
      EXPECT_EQ(h.code, 0);
      EXPECT_EQ(h.why, c.why);
      EXPECT_FALSE(h.shown_on_local_screen) << "the local screen does not say why";
    }
  }
}

}  // namespace
}  // namespace door
