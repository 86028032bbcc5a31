// Waiting on a line costs no host CPU: Wait sleeps in poll, also on lines where poll would
// report a hung-up descriptor at once, over and over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/line/dead_line.h"
#include "platform/line/endpoints.h"
#include "platform/line/stream_line.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Waits 300 ms of host time on the line, in steps as the emulated PC would.
std::chrono::nanoseconds CpuSpentWaiting(Endpoint& line) {
  const auto cpu_before = ThreadCpuTime();
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    line.Wait(20'000);
    line.Lines(0);
    line.Receive(0);
  }
  return ThreadCpuTime() - cpu_before;
}

// Generous: a spinning wait spends about all of the 300 ms.
constexpr auto kIdleCpu = 100ms;

TEST(LineIdle, WaitingCostsNoCpu) {
  ::signal(SIGPIPE, SIG_IGN);
  const testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Endpoint>(testing_support::UniqueFd& peer)> open;
  };
  const Case cases[] = {
      {"a quiet connection",
       [](testing_support::UniqueFd& peer) {
         int pair[2];
         ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
         peer.Reset(pair[1]);
         return std::make_unique<StreamLine>(StreamFds{pair[0], pair[0], true}, true);
       }},
      {"a connection whose caller hung up",
       [](testing_support::UniqueFd& peer) {
         int pair[2];
         ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
         ::close(pair[1]);
         peer.Reset();
         return std::make_unique<StreamLine>(StreamFds{pair[0], pair[0], true}, false);
       }},
      {"a connection with unsent bytes the caller does not read",
       [](testing_support::UniqueFd& peer) {
         int pair[2];
         ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
         peer.Reset(pair[1]);
         const int small = 4096;
         ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
         auto line = std::make_unique<StreamLine>(StreamFds{pair[0], pair[0], true}, false);
         // Fills the small socket buffer; the rest waits in the line (below what makes Send
         // itself wait).
         for (int i = 0; i < 40'000; ++i)
           line->Send('x', 0);
         return line;
       }},
      {"a line that could not be opened",
       [](testing_support::UniqueFd&) -> std::unique_ptr<Endpoint> {
         return std::make_unique<DeadLine>();
       }},
      {"a capture file",
       [&dir](testing_support::UniqueFd&) -> std::unique_ptr<Endpoint> {
         testing_support::RecordedLines ignored;
         OpenSettings settings;
         settings.diagnostics = &ignored;
         return testing_support::ConnectedLine("capture:" + dir.Path("idle.cap"), 1, settings);
       }},
  };
  // Each line waits in a thread of its own, all at once: the CPU time is the thread's, so
  // the cases share the 300 ms without seeing each other's.
  constexpr std::size_t kCases = std::size(cases);
  std::array<testing_support::UniqueFd, kCases> peers;
  std::array<std::unique_ptr<Endpoint>, kCases> lines;
  std::array<std::chrono::nanoseconds, kCases> spent{};
  for (std::size_t i = 0; i < kCases; ++i) {
    lines[i] = cases[i].open(peers[i]);
    ASSERT_NE(lines[i], nullptr) << cases[i].name;
  }
  {
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < kCases; ++i)
      waiting.emplace_back([&, i] { spent[i] = CpuSpentWaiting(*lines[i]); });
    for (std::thread& t : waiting)
      t.join();
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    EXPECT_LT(spent[i], kIdleCpu) << cases[i].name;
    // Closing must not wait long for a caller who never reads.
    if (peers[i].get() >= 0) peers[i].Reset();
    lines[i].reset();
  }
}

}  // namespace
}  // namespace platform::line
