// capture:, and the dcd-after and pace modifiers over it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/line/endpoints.h"
#include "support/endpoint_lines.h"
#include "support/full_disk.h"
#include "support/line_peers.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using testing_support::SendAll;
using namespace std::chrono_literals;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CaptureLine : public ::testing::Test {
 protected:
  void SetUp() override { settings_.diagnostics = &diagnostics_; }
  std::unique_ptr<Endpoint> Open(const std::string& address) {
    return testing_support::ConnectedLine(address, 1, settings_);
  }
  testing_support::TempDir dir_;
  testing_support::RecordedLines diagnostics_;
  OpenSettings settings_;
};

TEST_F(CaptureLine, AppendsEveryByteAtOnceAndHasCarrier) {
  const std::string path = dir_.Path("out.cap");
  std::ofstream(path, std::ios::binary) << "earlier run\n";
  const std::unique_ptr<Endpoint> line = Open("capture:" + path);
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_TRUE(line->Lines(0).dcd);
  SendAll(*line, std::string("\x1b[2J\0\xff", 6));
  EXPECT_EQ(Slurp(path), std::string("earlier run\n\x1b[2J\0\xff", 18));  // before any close
  EXPECT_EQ(line->Receive(0), std::nullopt);
}

TEST_F(CaptureLine, MakesAMissingFile) {
  const std::string path = dir_.Path("new.cap");
  Open("capture:" + path)->Send('A', 0);
  EXPECT_EQ(Slurp(path), "A");
}

TEST_F(CaptureLine, AFileThatCannotBeOpenedIsReported) {
  const std::string path = dir_.Path("no/such/dir.cap");
  EXPECT_EQ(Open("capture:" + path), nullptr);  // before the door starts
  EXPECT_EQ(diagnostics_.str(),
            "halcyone: COM1: cannot open capture file " + path + ": No such file or directory\n");
}

// A capture file that can no longer be written is the line's failure, which the program ends the
// run with (in one line, once the terminal is back): nothing is said at the moment it happens,
// the carrier drops, and the failure stays the first one.
TEST_F(CaptureLine, AFullDiskIsTheLinesFailureAndDropsTheCarrier) {
  const testing_support::FullDisk disk;
  // A capture file is a regular file: /dev/full, where no disk can be mounted, is refused.
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a full disk";
  const std::unique_ptr<Endpoint> line = Open("capture:" + disk.path());
  EXPECT_TRUE(line->Lines(0).dcd);
  EXPECT_EQ(line->Failure(), "");
  SendAll(*line, "xyz");
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_EQ(line->Failure(),
            "cannot write capture file " + disk.path() + ": No space left on device");
  EXPECT_FALSE(line->Lines(0).dcd);
  EXPECT_EQ(Slurp(disk.path()), "");
  // The modifiers pass the failure on.
  const std::unique_ptr<Endpoint> paced = Open("capture:" + disk.path() + ",pace,dcd-after=9");
  SendAll(*paced, "x");
  EXPECT_EQ(paced->Failure(),
            "cannot write capture file " + disk.path() + ": No space left on device");
}

// A file that can take no more than `bytes`.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// A file-size limit stands for a full disk where none can be mounted.
TEST_F(CaptureLine, AFileSizeLimitIsTheLinesFailureToo) {
  const std::string path = dir_.Path("full.cap");
  const std::unique_ptr<Endpoint> line = Open("capture:" + path);
  EXPECT_TRUE(line->Lines(0).dcd);
  {
    const FileSizeLimit limit(1);
    SendAll(*line, "xyz");
  }
  EXPECT_EQ(line->Failure(), "cannot write capture file " + path + ": File too large");
  EXPECT_FALSE(line->Lines(0).dcd);
  EXPECT_EQ(Slurp(path), "x");
}

TEST_F(CaptureLine, ADeviceOrAFifoIsRefusedAndANewFileIsPrivate) {
  EXPECT_EQ(Open("capture:/dev/full"), nullptr);  // before the door starts
  EXPECT_EQ(diagnostics_.str(),
            "halcyone: COM1: cannot open capture file /dev/full: a character "
            "device, not a regular file\n");
  const std::string path = dir_.Path("new.cap");
  const mode_t old_mask = ::umask(0);
  Open("capture:" + path)->Send('A', 0);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CaptureLine, DcdAfterDropsTheCarrierOnceThatManyBytesWereSent) {
  const std::string path = dir_.Path("dcd.cap");
  const std::unique_ptr<Endpoint> line = Open("capture:" + path + ",dcd-after=3");
  std::string carrier;
  for (char c : std::string("abcde")) {
    carrier += line->Lines(0).dcd ? '1' : '0';
    line->Send(static_cast<uint8_t>(c), 0);
  }
  carrier += line->Lines(0).dcd ? '1' : '0';
  EXPECT_EQ(carrier, "111000");
  EXPECT_EQ(Slurp(path), "abc");
}

TEST_F(CaptureLine, DcdAfterZeroHasNoCarrierAtAll) {
  const std::string path = dir_.Path("zero.cap");
  const std::unique_ptr<Endpoint> line = Open("capture:" + path + ",dcd-after=0");
  EXPECT_FALSE(line->Lines(0).dcd);
  line->Send('a', 0);
  EXPECT_EQ(Slurp(path), "");
}

TEST_F(CaptureLine, PaceKeepsToTheProgrammedRate) {
  const std::string path = dir_.Path("paced.cap");
  const std::unique_ptr<Endpoint> line = Open("capture:" + path + ",pace");
  line->SetFormat({1200, 8, 'N', 1});  // 10 bits a character: 120 characters a second
  const auto start = std::chrono::steady_clock::now();
  SendAll(*line, "0123456789abc");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 13 bytes: the last leaves 12 character times after the first, 100 ms.
  EXPECT_GE(elapsed, 95ms);
  EXPECT_EQ(Slurp(path), "0123456789abc");
}

TEST_F(CaptureLine, PaceHoldsNothingBeforeASpeedIsProgrammed) {
  const std::string path = dir_.Path("unpaced.cap");
  const std::unique_ptr<Endpoint> line = Open("capture:" + path + ",pace,dcd-after=2");
  SendAll(*line, "abc");
  EXPECT_EQ(Slurp(path), "ab");
  EXPECT_FALSE(line->Lines(0).dcd);
}

}  // namespace
}  // namespace platform::line
