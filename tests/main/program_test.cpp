// The program's end: whatever ends a run, the terminal is put back, the port released, the
// caller's owed output drained and both dumps written.
#include "main/program.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/host/budget_heap.h"
#include "platform/host/terminal_caps.h"
#include "platform/line/scripted_peer.h"
#include "support/door_fixture.h"
#include "support/emulated_pc.h"
#include "support/memory_files.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace app {
namespace {

using testing_support::TempDir;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kIrq4Vector = 0x0C;
constexpr uint8_t kIrq4Mask = 0x10;

// A caller's line that fails in a way nothing in the door expects, the first time the UART
// looks at the modem lines once the port is open and its speed set.
class BreakingLine final : public platform::line::ScriptedPeer {
 public:
  void SetFormat(const platform::line::LineFormat& format) override {
    ScriptedPeer::SetFormat(format);
    armed_ = true;
  }
  platform::line::ModemLines Lines(uint64_t now_us) override {
    if (armed_ && !broken_) {
      broken_ = true;
      throw std::runtime_error("the line broke");
    }
    return ScriptedPeer::Lines(now_us);
  }
  bool broken() const { return broken_; }

 private:
  bool armed_ = false;
  bool broken_ = false;
};

// A pseudo-terminal as the host terminal, its output read all the time so the view never
// waits for it.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("no pty");
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pty() {
    ::close(slave_);
    reader_.join();  // the master reads EIO once the slave is closed
    ::close(master_);
  }
  int slave() const { return slave_; }
  termios Settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  // Everything the program wrote, once it has all arrived.
  std::string Output() {
    ::tcdrain(slave_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST(ProgramEnd, AnUnexpectedExceptionInTheStartUpStillReleasesRestoresDrainsAndDumps) {
  TempDir node;  // where the dumps go
  testing_support::MemoryFiles files;
  files.Add("DROP.INI", "[DOORSYS]\r\nDosName=DOOR.SYS\r\nBaudRate=2\r\nComPort=1\r\n");
  files.Add("DOOR.SYS", "COM1:\r\n38400\r\n");
  testing_support::FakeSystemTime time_of_day;
  platform::host::BudgetHeap heap(393216);
  testing_support::TypedKeyboard keyboard;
  platform::host::TextConsole console;
  console.SetKeyboard(&keyboard);
  BreakingLine line;
  const platform::pc::PcConfig config = testing_support::LineOn(1, &line);
  platform::pc::Pc pc(config);
  const platform::Vector bios_vector = pc.getvect(kIrq4Vector);
  const uint8_t mcr_before = pc.inb(kCom1 + 4);

  Pty pty;
  const termios before = pty.Settings();
  testing_support::RecordedLines diagnostics;
  int code = -1;
  {
    std::string why;
    std::optional<platform::host::TerminalCaps> caps =
        platform::host::LoadTerminalCaps("xterm-256color", pty.slave(), &why);
    ASSERT_TRUE(caps) << why;
    HostTerminal terminal(console, pty.slave(), pty.slave(), std::move(*caps));
    ASSERT_FALSE(SameSettings(pty.Settings(), before)) << "keys are read one at a time";
    DoorHost host{files, time_of_day,  heap,     console, platform::Detached(),
                  pc,    config.lines, terminal, stdout,  &diagnostics};
    DoorRun run;
    run.command_line.params = {"/N1", "/PC:\\"};
    run.screen_dump = (node.path() / "screen.txt").string();
    run.session_dump = (node.path() / "session.json").string();
    code = RunDoor(host, run);
    // The terminal is back before the host has its own chance (the destructor) to put it back.
    EXPECT_TRUE(SameSettings(pty.Settings(), before));
    // The view's last drawing ends with the cursor shown again, and the view is closed: what
    // the console does afterwards no longer reaches the terminal.
    const std::string shown = pty.Output();
    EXPECT_NE(shown.find("\x1B[?25h", shown.size() > 40 ? shown.size() - 40 : 0), std::string::npos)
        << ::testing::PrintToString(shown.substr(shown.size() > 60 ? shown.size() - 60 : 0));
    console.WriteLn("after the end");
    EXPECT_EQ(pty.Output(), shown);
  }

  ASSERT_TRUE(line.broken()) << "the start-up reached the open port";
  EXPECT_EQ(code, kInternalFailureExit);
  EXPECT_EQ(diagnostics.str(), "halcyone: the line broke\n");

  // The port as the door found it: the vector, the mask bit, the interrupt enables, the modem
  // control; and nothing left in the UART.
  EXPECT_EQ(pc.getvect(kIrq4Vector), bios_vector);
  EXPECT_EQ(pc.inb(0x21) & kIrq4Mask, kIrq4Mask);
  EXPECT_EQ(pc.inb(kCom1 + 1), 0);
  EXPECT_EQ(pc.inb(kCom1 + 4), mcr_before);
  EXPECT_TRUE(pc.uart(0).transmitter_idle());

  // Both dumps, the session one with the exit code.
  ASSERT_TRUE(node.Exists("screen.txt"));
  EXPECT_NE(node.Read("screen.txt").find("Halcyone Name Restore Door 1.0 Node: 1 (38400)"),
            std::string::npos);
  const auto session = nlohmann::json::parse(node.Read("session.json"));
  EXPECT_EQ(session["exit_code"], kInternalFailureExit);
  EXPECT_EQ(session["Com_port"], 1);
  EXPECT_EQ(session["baud_rate"], 38400);
}

// A caller's line that fails on a write once it has taken `good` bytes, as a capture file on a
// full disk does: no carrier from then on, and the failure for the program to report.
class FailingLine final : public platform::line::ScriptedPeer {
 public:
  explicit FailingLine(std::size_t good) : good_(good) {}
  void Send(uint8_t byte, uint64_t at_us) override {
    if (taken_ == good_) {
      failed_ = true;
      return;
    }
    ScriptedPeer::Send(byte, at_us);
    ++taken_;
  }
  platform::line::ModemLines Lines(uint64_t now_us) override {
    platform::line::ModemLines lines = ScriptedPeer::Lines(now_us);
    if (failed_) lines.dcd = false;
    return lines;
  }
  std::string Failure() const override {
    return failed_ ? "cannot write capture file caller.cap: No space left on device" : "";
  }

 private:
  std::size_t good_;
  std::size_t taken_ = 0;
  bool failed_ = false;
};

// A line that failed on a write ends the run with 74 and one line saying what failed and what
// came of the restore, after the drain and before the dumps, which record the code.
TEST(ProgramEnd, ALineThatFailedOnAWriteEndsTheRunAsAFailure) {
  struct Case {
    std::size_t good;  // bytes the line takes before it fails
    const char* outcome;
    bool restored;
  };
  const Case cases[] = {
      {0, "; nothing restored", false},
      // Every byte of the restore but its last: the restore had its last carrier test already.
      {13, "; the name was restored", true},
  };
  // An ANSI caller with 45 minutes, so the restore sends 14 bytes.
  const std::string door_sys = "COM1:\r\n38400\r\n45\r\nGR\r\n5\r\n6\r\n7\r\n8\r\n9\r\nOLD\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.good);
    TempDir node;
    testing_support::MemoryFiles files;
    files.Add("DROP.INI",
              "[DOORSYS]\r\nDosName=DOOR.SYS\r\nBaudRate=2\r\nComPort=1\r\nMinutesLeft=3\r\n"
              "Ansi=4\r\n");
    files.Add("DOOR.SYS", door_sys);
    files.Add("OLDNAME.1", "John Smith\r\n");
    testing_support::FakeSystemTime time_of_day;
    platform::host::BudgetHeap heap(393216);
    platform::host::TextConsole console;
    FailingLine line(c.good);
    const platform::pc::PcConfig config = testing_support::LineOn(1, &line);
    platform::pc::Pc pc(config);
    testing_support::RecordedLines diagnostics;
    HostTerminal terminal;
    DoorHost host{files, time_of_day,  heap,     console, platform::Detached(),
                  pc,    config.lines, terminal, stdout,  &diagnostics};
    DoorRun run;
    run.command_line.params = {"/N1", "/PC:\\", "/DDOORSYS"};
    run.session_dump = (node.path() / "session.json").string();
    EXPECT_EQ(RunDoor(host, run), platform::line::kLineFailedExit)
        << testing::PrintToString(line.sent_text());
    EXPECT_EQ(diagnostics.str(),
              "halcyone: COM1: cannot write capture file caller.cap: No space left on device" +
                  std::string(c.outcome) + "\n");
    EXPECT_EQ(files.Exists("OLDNAME.1"), !c.restored);
    EXPECT_EQ(files.Read("DOOR.SYS") == door_sys, !c.restored);
    EXPECT_EQ(nlohmann::json::parse(node.Read("session.json"))["exit_code"],
              platform::line::kLineFailedExit);
  }
}

}  // namespace
}  // namespace app
