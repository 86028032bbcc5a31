// fd:N over a socketpair, and stdio over standard input and output swapped for test peers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/endpoints.h"
#include "support/endpoint_lines.h"
#include "support/full_disk.h"
#include "support/line_peers.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using testing_support::ReadAtLeast;
using testing_support::ReceiveAtLeast;
using testing_support::SendAll;
using testing_support::UniqueFd;

class FdLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    settings_.diagnostics = &diagnostics_;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ours_.Reset(pair[0]);
    caller_.Reset(pair[1]);
  }
  testing_support::RecordedLines diagnostics_;
  OpenSettings settings_;
  UniqueFd ours_;
  UniqueFd caller_;
};

TEST_F(FdLine, CarriesBytesAndLeavesTheDescriptorAsItWas) {
  const int flags_before = ::fcntl(ours_.get(), F_GETFL);
  {
    const std::unique_ptr<Endpoint> line =
        testing_support::ConnectedLine("fd:" + std::to_string(ours_.get()), 1, settings_);
    EXPECT_EQ(diagnostics_.str(), "");
    EXPECT_TRUE(line->Lines(0).dcd);
    SendAll(*line, "to the caller");
    EXPECT_EQ(ReadAtLeast(caller_.get(), 13), "to the caller");
    testing_support::WriteAll(caller_.get(), "from the caller");
    EXPECT_EQ(ReceiveAtLeast(*line, 15), "from the caller");
  }
  // Still open, blocking again, and still connected: the BBS can go on using it.
  EXPECT_EQ(::fcntl(ours_.get(), F_GETFL), flags_before);
  testing_support::WriteAll(ours_.get(), "after");
  EXPECT_EQ(ReadAtLeast(caller_.get(), 5), "after");
}

TEST_F(FdLine, TheCallerClosingDropsTheCarrier) {
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("fd:" + std::to_string(ours_.get()) + ",telnet", 1, settings_);
  caller_.Reset();
  EXPECT_TRUE(testing_support::WaitForCarrierLoss(*line));
  line->Send('x', 0);  // nowhere to go, and no SIGPIPE or error either
  EXPECT_FALSE(line->Lines(0).dcd);
}

// A caller who ends only its own side (shutdown for writing) has no carrier, but still gets
// every byte the door sends until it returns, through the drain; a caller who is gone for good
// is a hang-up, not the line's failure.
TEST_F(FdLine, ACallerWhoHalfClosesStillGetsWhatIsSent) {
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("fd:" + std::to_string(ours_.get()), 1, settings_);
  SendAll(*line, "\x1B[;37m");
  ASSERT_EQ(ReadAtLeast(caller_.get(), 6), "\x1B[;37m");
  ASSERT_EQ(::shutdown(caller_.get(), SHUT_WR), 0);
  ASSERT_TRUE(testing_support::WaitForCarrierLoss(*line));
  SendAll(*line, "\x1B[0m\x1B[2J");
  line->Drain(5'000'000);
  EXPECT_EQ(ReadAtLeast(caller_.get(), 8), "\x1B[0m\x1B[2J");
  EXPECT_FALSE(line->Lines(0).dcd);

  caller_.Reset();
  for (int i = 0; i < 3; ++i) {
    SendAll(*line, "gone");
    line->Drain(1'000'000);
  }
  EXPECT_EQ(line->Failure(), "");
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(FdLine, ADescriptorClosedUnderTheLineEndsIt) {
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("fd:" + std::to_string(ours_.get()), 1, settings_);
  ours_.Reset();
  EXPECT_TRUE(testing_support::WaitForCarrierLoss(*line));
}

TEST_F(FdLine, ABadDescriptorIsReported) {
  const int closed = ours_.Release();
  ::close(closed);
  EXPECT_EQ(testing_support::ConnectedLine("fd:" + std::to_string(closed), 4, settings_), nullptr);
  EXPECT_EQ(diagnostics_.str(),
            "halcyone: COM4: fd " + std::to_string(closed) + ": Bad file descriptor\n");
}

// Puts test peers on fd 0 and 1 for the life of the object, then the real ones back. Nothing
// may be printed in between: standard output is the line.
class SwappedStdio {
 public:
  SwappedStdio(int in, int out) : saved_in_(::dup(STDIN_FILENO)), saved_out_(::dup(STDOUT_FILENO)) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
  }
  ~SwappedStdio() {
    ::dup2(saved_in_.get(), STDIN_FILENO);
    ::dup2(saved_out_.get(), STDOUT_FILENO);
  }

 private:
  UniqueFd saved_in_;
  UniqueFd saved_out_;
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end.Reset(fds[0]);
      write_end.Reset(fds[1]);
    }
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

TEST(StdioLine, ReadsStandardInputAndWritesStandardOutput) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe caller_types;
  Pipe caller_sees;
  std::string seen;
  std::string received;
  bool carrier_at_start = false;
  bool carrier_lost = false;
  {
    SwappedStdio swap(caller_types.read_end.get(), caller_sees.write_end.get());
    testing_support::RecordedLines diagnostics;
    OpenSettings settings;
    settings.diagnostics = &diagnostics;
    const std::unique_ptr<Endpoint> line = testing_support::ConnectedLine("stdio", 1, settings);
    carrier_at_start = line->Lines(0).dcd;
    SendAll(*line, "Hello, caller\r\n");
    line->Drain(5'000'000);
    seen = ReadAtLeast(caller_sees.read_end.get(), 15);
    testing_support::WriteAll(caller_types.write_end.get(), "typed");
    received = ReceiveAtLeast(*line, 5);
    caller_types.write_end.Reset();  // the end of standard input: the caller is gone
    carrier_lost = testing_support::WaitForCarrierLoss(*line);
  }
  EXPECT_TRUE(carrier_at_start);
  EXPECT_EQ(seen, "Hello, caller\r\n");
  EXPECT_EQ(received, "typed");
  EXPECT_TRUE(carrier_lost);
}

TEST(StdioLine, TheReaderOfStandardOutputGoingAwayDropsTheCarrier) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe caller_types;
  Pipe caller_sees;
  bool carrier_lost = false;
  {
    SwappedStdio swap(caller_types.read_end.get(), caller_sees.write_end.get());
    testing_support::RecordedLines diagnostics;
    OpenSettings settings;
    settings.diagnostics = &diagnostics;
    const std::unique_ptr<Endpoint> line = testing_support::ConnectedLine("stdio", 1, settings);
    caller_sees.read_end.Reset();
    line->Send('x', 0);
    carrier_lost = testing_support::WaitForCarrierLoss(*line);
  }
  EXPECT_TRUE(carrier_lost);
}

// A standard output that can no longer be written (a full disk behind it) is not a caller who
// hung up: it is the line's failure, and the carrier drops with it.
TEST(StdioLine, AStandardOutputOnAFullDiskIsTheLinesFailure) {
  Pipe caller_types;
  const testing_support::FullDisk disk;
  const UniqueFd out(::open(disk.path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(out.get(), 0);
  std::string failure;
  bool carrier_lost = false;
  {
    SwappedStdio swap(caller_types.read_end.get(), out.get());
    testing_support::RecordedLines diagnostics;
    OpenSettings settings;
    settings.diagnostics = &diagnostics;
    const std::unique_ptr<Endpoint> line = testing_support::ConnectedLine("stdio", 1, settings);
    SendAll(*line, "Hello");
    line->Drain(1'000'000);
    carrier_lost = testing_support::WaitForCarrierLoss(*line);
    failure = line->Failure();
  }
  EXPECT_TRUE(carrier_lost);
  EXPECT_EQ(failure, "cannot write to the caller's line: No space left on device");
}

}  // namespace
}  // namespace platform::line
