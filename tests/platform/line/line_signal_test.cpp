// SIGTERM and friends while a line waits: the wait ends early, nothing is thrown and nothing
// sent is lost, and the stop stays requested for the PC to act on. Each case runs in a child
// process, since the signal handlers and the pending signal belong to the whole process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/host/signals.h"
#include "platform/line/endpoints.h"
#include "platform/line/stream_line.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMinuteUs = 60'000'000;
constexpr int kStopBySigterm = platform::host::kSignalExitBase + SIGTERM;
// Far less than the minute the waits ask for, and far more than a busy machine needs.
constexpr auto kCutShort = 20s;

// Runs body in this (child) process and exits 0 if it returned, without throwing, well within
// the minute it would wait unstopped, and the host still asks for the stop with 128 + SIGTERM.
template <typename Body>
[[noreturn]] void ExitZeroIfCutShort(const platform::host::SignalHost& host, Body body) {
  const auto start = std::chrono::steady_clock::now();
  try {
    if (!body()) ::_exit(3);
  } catch (...) {
    ::_exit(1);
  }
  const bool quick = std::chrono::steady_clock::now() - start < kCutShort;
  ::_exit(quick && host.StopRequested() == kStopBySigterm ? 0 : 2);
}

void SigtermSoon() {
  std::thread([] {
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

// The program's signals, for lines opened in this (child) process.
struct Signalled {
  Signalled() {
    platform::host::InstallSignalHandlers();
    settings.diagnostics = &diagnostics;
    settings.host = &host;
  }
  platform::host::SignalHost host;
  testing_support::RecordedLines diagnostics;
  OpenSettings settings;
};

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

TEST_F(LineSignals, ASignalEndsAStreamWaitEarly) {
  EXPECT_EXIT(
      {
        platform::host::InstallSignalHandlers();
        platform::host::SignalHost host;
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        StreamLine line(StreamFds{pair[0], pair[0], true}, false, host);
        SigtermSoon();
        ExitZeroIfCutShort(host, [&] {
          line.Wait(kMinuteUs);
          return line.Lines(0).dcd;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LineSignals, ARequestedStopEndsTheWaitOfEveryKind) {
  const testing_support::TempDir dir;
  const std::string capture = "capture:" + dir.Path("caller.cap");
  for (const std::string& address :
       {capture, std::string("tcp:no-such-host.invalid:1"), capture + ",pace"}) {
    EXPECT_EXIT(
        {
          Signalled signalled;
          const std::unique_ptr<Endpoint> line =
              testing_support::ConnectedLine(address, 1, signalled.settings);
          if (!line) ::_exit(2);
          ::raise(SIGTERM);
          ExitZeroIfCutShort(signalled.host, [&] {
            line->Wait(kMinuteUs);
            return true;
          });
        },
        ::testing::ExitedWithCode(0), "")
        << address;
  }
}

TEST_F(LineSignals, ASignalCutsPacingShortAndEveryByteStillGoesOut) {
  testing_support::TempDir dir;
  const std::string capture = dir.Path("sent");
  EXPECT_EXIT(
      {
        Signalled signalled;
        const std::unique_ptr<Endpoint> line =
            testing_support::ConnectedLine("capture:" + capture + ",pace", 1, signalled.settings);
        line->SetFormat({50, 8, 'N', 1});  // a fifth of a second a byte
        SigtermSoon();
        ExitZeroIfCutShort(signalled.host, [&] {
          for (int i = 0; i < 600; ++i)  // two minutes of bytes
            line->Send('x', 0);
          return std::filesystem::file_size(capture) == 600;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LineSignals, ASignalCutsTheWaitForASlowPeerShort) {
  EXPECT_EXIT(
      {
        platform::host::InstallSignalHandlers();
        platform::host::SignalHost host;
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        const int small = 4096;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        StreamLine line(StreamFds{pair[0], pair[0], true}, false, host);
        SigtermSoon();
        ExitZeroIfCutShort(host, [&] {
          // The peer reads nothing, so past kMaxPending unsent bytes Send waits for it.
          for (std::size_t i = 0; i < 2 * StreamLine::kMaxPending; ++i)
            line.Send('x', 0);
          return line.Lines(0).dcd;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LineSignals, ASignalWhileListeningGivesALineWithoutCarrierAndStaysPending) {
  EXPECT_EXIT(
      {
        Signalled signalled;
        const testing_support::ReservedPort reserved;
        const uint16_t port = reserved.port();
        SigtermSoon();
        const std::unique_ptr<Endpoint> line = testing_support::ConnectedLine(
            "listen:127.0.0.1:" + std::to_string(port), 2, signalled.settings);
        const std::string where = "127.0.0.1:" + std::to_string(port);
        const bool reported = signalled.diagnostics.str() ==
                              "halcyone: COM2: waiting up to 60 seconds for a caller on " + where +
                                  "\nhalcyone: COM2: interrupted while waiting for a caller on " +
                                  where + "\n";
        // Drain at the end returns at once with the stop requested.
        line->Drain(kMinuteUs);
        ::_exit(reported && !line->Lines(0).dcd && platform::host::PendingSignal() == SIGTERM ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::line
