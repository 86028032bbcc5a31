// tty: through a pseudo-terminal pair made by socat: we hold one end, the test the other.
#include "platform/line/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/line/endpoints.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using testing_support::ReadAtLeast;
using testing_support::ReceiveAtLeast;
using testing_support::SendAll;
using testing_support::UniqueFd;
using namespace std::chrono_literals;

class TtyPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    settings_.diagnostics = &diagnostics_;
    ours_ = pair_.near();
  }

  termios SettingsOf(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    EXPECT_EQ(::tcgetattr(fd.get(), &t), 0);
    return t;
  }

  // Whether a tty here holds mark and space parity at all: the user-mode emulator the cross
  // builds' tests run under passes no CMSPAR through to the host's tty (the bit is dropped
  // before the host sees it), so there the check of the parity kind leaves that one bit out.
  bool HoldsMarkSpaceParity(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    if (::tcgetattr(fd.get(), &t) != 0) return false;
    const termios before = t;
    t.c_cflag |= PARENB | CMSPAR;
    bool held = false;
    if (::tcsetattr(fd.get(), TCSANOW, &t) == 0 && ::tcgetattr(fd.get(), &t) == 0)
      held = (t.c_cflag & CMSPAR) != 0;
    ::tcsetattr(fd.get(), TCSANOW, &before);
    return held;
  }

  testing_support::TempDir dir_;
  testing_support::PtyPair pair_{dir_};
  std::string ours_;
  testing_support::RecordedLines diagnostics_;
  OpenSettings settings_;
};

TEST_F(TtyPair, CarriesBytesBothWaysUnchanged) {
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tty:" + ours_, 1, settings_);
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_TRUE(line->Lines(0).dcd);

  // Raw mode: no CR added to LF, no control characters acted on.
  const std::string sent = std::string("line\nCR\r\x03\x1a\x7f\xff", 11);
  SendAll(*line, sent);
  EXPECT_EQ(ReadAtLeast(pair_.far(), sent.size()), sent);

  testing_support::WriteAll(pair_.far(), std::string("\x03typed\r\n\0", 9));
  EXPECT_EQ(ReceiveAtLeast(*line, 9), std::string("\x03typed\r\n\0", 9));
}

TEST_F(TtyPair, ProgramsSpeedAndFrame) {
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tty:" + ours_, 1, settings_);
  struct Case {
    LineFormat format;
    speed_t speed;
    tcflag_t frame;  // the frame bits as termios holds them
  };
  // The Linux pty driver keeps its own CS8 and no parity whatever it is told (a serial port
  // takes them); the speed, the kind of parity and the stop bits it does keep.
  const tcflag_t kept = PARODD | CSTOPB | (HoldsMarkSpaceParity(ours_) ? CMSPAR : 0);
  const Case cases[] = {
      {{2400, 8, 'N', 1}, B2400, 0},
      {{300, 7, 'E', 1}, B300, 0},
      {{115200, 8, 'O', 2}, B115200, PARODD | CSTOPB},
      {{110, 5, 'M', 1}, B110, PARODD | CMSPAR},
      {{28800, 6, 'S', 1}, B19200, CMSPAR},  // 115200/4: as far from 19200 as from 38400
      {{0, 8, 'N', 1}, B19200, 0},           // no speed: the last one stays
  };
  for (const Case& c : cases) {
    line->SetFormat(c.format);
    const termios t = SettingsOf(ours_);
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.format.bits_per_second;
    EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.format.bits_per_second;
    EXPECT_EQ(t.c_cflag & kept, c.frame & kept) << c.format.bits_per_second;
  }
  // A pty has no modem lines: DTR and RTS go nowhere, and nothing breaks.
  line->SetControl(false, false);
  EXPECT_TRUE(line->Lines(0).dcd);
}

TEST_F(TtyPair, PutsTheSettingsBackAtCloseWithoutHangUpOnClose) {
  const termios before = SettingsOf(ours_);
  {
    const std::unique_ptr<Endpoint> line =
        testing_support::ConnectedLine("tty:" + ours_, 1, settings_);
    line->SetFormat({1200, 8, 'N', 1});
    const termios during = SettingsOf(ours_);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_NE(during.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(during.c_cflag & HUPCL, 0u);
  }
  const termios after = SettingsOf(ours_);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST_F(TtyPair, AnInheritedTerminalIsATtyLineLeftOpenAtTheEnd) {
  const UniqueFd inherited(::open(ours_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const termios before = SettingsOf(ours_);
  {
    const std::unique_ptr<Endpoint> line =
        testing_support::ConnectedLine("fd:" + std::to_string(inherited.get()), 1, settings_);
    EXPECT_EQ(diagnostics_.str(), "");
    line->SetFormat({9600, 8, 'N', 1});
    const termios during = SettingsOf(ours_);
    EXPECT_EQ(::cfgetospeed(&during), B9600);
    SendAll(*line, "a\nb");
    EXPECT_EQ(ReadAtLeast(pair_.far(), 3), "a\nb");  // raw: no CR before the LF
  }
  EXPECT_EQ(SettingsOf(ours_).c_lflag, before.c_lflag);
  testing_support::WriteAll(inherited.get(), "still open");
  EXPECT_EQ(ReadAtLeast(pair_.far(), 10), "still open");
}

TEST_F(TtyPair, ThePeerGoingAwayDropsTheCarrier) {
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tty:" + ours_, 1, settings_);
  ASSERT_TRUE(line->Lines(0).dcd);
  pair_.Unplug();
  EXPECT_TRUE(testing_support::WaitForCarrierLoss(*line));
  line->Send('x', 0);
  EXPECT_FALSE(line->Lines(0).dcd);
}

TEST(TtyLine, AMissingDeviceOrAFileThatIsNoTerminalIsReported) {
  testing_support::RecordedLines diagnostics;
  OpenSettings settings;
  settings.diagnostics = &diagnostics;
  testing_support::TempDir dir;
  EXPECT_EQ(testing_support::ConnectedLine("tty:" + dir.Path("ttyS9"), 2, settings), nullptr);
  EXPECT_EQ(testing_support::ConnectedLine("tty:/dev/null", 2, settings), nullptr);
  EXPECT_EQ(diagnostics.str(),
            "halcyone: COM2: cannot open " + dir.Path("ttyS9") +
                ": No such file or directory\n"
                "halcyone: COM2: /dev/null: not a terminal: Inappropriate ioctl for device\n");
}

TEST(TtyLine, NearestSpeed) {
  EXPECT_EQ(NearestSpeed(115200), B115200);
  EXPECT_EQ(NearestSpeed(115200 / 1047), B110);
  EXPECT_EQ(NearestSpeed(14400), B9600);  // 9600 and 19200 are equally far; the lower wins
  EXPECT_EQ(NearestSpeed(1), B50);
  EXPECT_EQ(NearestSpeed(4000000), B921600);
}

}  // namespace
}  // namespace platform::line
