// Waiting on a line costs no host CPU: Wait sleeps in poll, also on lines where poll would
// report a hung-up descriptor at once, over and over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <functional>
#include <sstream>

#include "platform/line/dead_line.h"
#include "platform/line/endpoints.h"
#include "platform/line/stream_line.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"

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
       [](testing_support::UniqueFd&) {
         std::ostringstream ignored;
         OpenSettings settings;
         settings.diagnostics = &ignored;
         return testing_support::ConnectedLine("capture:/dev/null", 1, settings);
       }},
  };
  for (const Case& c : cases) {
    testing_support::UniqueFd peer;
    std::unique_ptr<Endpoint> line = c.open(peer);
    EXPECT_LT(CpuSpentWaiting(*line), kIdleCpu) << c.name;
    // Closing must not wait long for a caller who never reads.
    if (peer.get() >= 0) peer.Reset();
  }
}

}  // namespace
}  // namespace platform::line
