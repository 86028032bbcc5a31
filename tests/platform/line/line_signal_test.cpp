// SIGTERM and friends while a line waits: the wait ends and the door halts the orderly way.
// Each case runs in a child process, since the signal handlers and the pending signal belong
// to the whole process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "line_test_support.h"
#include "platform/halt.h"
#include "platform/host/signals.h"
#include "platform/line/endpoints.h"
#include "platform/line/stream_line.h"

namespace platform::line {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMinuteUs = 60'000'000;
constexpr int kHaltedBySigterm = platform::host::kSignalExitBase + SIGTERM;

// Runs body in this (child) process and exits 0 if it ended in Halt{128 + SIGTERM}.
template <typename Body>
[[noreturn]] void ExitWithHaltCheck(Body body) {
  try {
    body();
  } catch (const platform::Halt& h) {
    ::_exit(h.code == kHaltedBySigterm ? 0 : 1);
  }
  ::_exit(2);
}

void SigtermSoon() {
  std::thread([] {
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

class LineSignals : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program afresh for each child. Under the emulator of
  // the cross builds a program cannot start another of its own kind (the emulator runs only the
  // one it was given), so there the child is a plain fork; ctest runs each test in a process of
  // its own, so no other thread is about when it forks.
  void SetUp() override {
#ifdef HALCYONE_EMULATOR
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  }
};

TEST_F(LineSignals, ASignalDuringAStreamWaitHalts) {
  EXPECT_EXIT(ExitWithHaltCheck([] {
                platform::host::InstallSignalHandlers();
                int pair[2];
                ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
                StreamLine line(StreamFds{pair[0], pair[0], true}, false);
                SigtermSoon();
                line.Wait(kMinuteUs);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LineSignals, APendingSignalHaltsTheWaitOfEveryKind) {
  for (const char* address :
       {"capture:/dev/null", "tcp:no-such-host.invalid:1", "capture:/dev/null,pace"}) {
    EXPECT_EXIT(ExitWithHaltCheck([address] {
                  platform::host::InstallSignalHandlers();
                  std::ostringstream diagnostics;
                  OpenSettings settings;
                  settings.diagnostics = &diagnostics;
                  const std::unique_ptr<Endpoint> line = OpenEndpoint(address, 1, settings);
                  ::raise(SIGTERM);
                  line->Wait(kMinuteUs);
                }),
                ::testing::ExitedWithCode(0), "")
        << address;
  }
}

TEST_F(LineSignals, ASignalCutsAPacedSendShort) {
  EXPECT_EXIT(ExitWithHaltCheck([] {
                platform::host::InstallSignalHandlers();
                std::ostringstream diagnostics;
                OpenSettings settings;
                settings.diagnostics = &diagnostics;
                const std::unique_ptr<Endpoint> line =
                    OpenEndpoint("capture:/dev/null,pace", 1, settings);
                line->SetFormat({50, 8, 'N', 1});  // a fifth of a second a byte
                SigtermSoon();
                for (int i = 0; i < 600; ++i)  // two minutes of bytes
                  line->Send('x', 0);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LineSignals, ASignalWhileListeningGivesALineWithoutCarrierAndStaysPending) {
  EXPECT_EXIT(
      {
        platform::host::InstallSignalHandlers();
        std::ostringstream diagnostics;
        OpenSettings settings;
        settings.diagnostics = &diagnostics;
        const uint16_t port = line_test::FreeLoopbackPort();
        SigtermSoon();
        const std::unique_ptr<Endpoint> line =
            OpenEndpoint("listen:127.0.0.1:" + std::to_string(port), 2, settings);
        const bool reported = diagnostics.str() ==
                              "halcyone: COM2: interrupted while waiting for a caller on "
                              "127.0.0.1:" +
                                  std::to_string(port) + "\n";
        // Drain at the end never throws, even with the signal pending.
        line->Drain(kMinuteUs);
        ::_exit(reported && !line->Lines(0).dcd && platform::host::PendingSignal() == SIGTERM ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::line
