#include "platform/host/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TestSyslog;
using testing_support::UniqueFd;

// Standard error replaced by a file for the test's span, so what reaches it can be read.
class CapturedStderr {
 public:
  explicit CapturedStderr(const TempDir& dir) : path_(dir.Path("stderr")) {
    saved_.Reset(::dup(STDERR_FILENO));
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() { ::dup2(saved_.get(), STDERR_FILENO); }
  std::string Text() const { return testing_support::ReadFile(path_); }

 private:
  std::string path_;
  UniqueFd saved_;
};

TEST(LogSink, TheSystemLogGetsEachLineTaggedWithTheNode) {
  TempDir dir;
  TestSyslog log(dir);
  LogSink sink;
  sink.SetNode("7");
  sink.UseSyslog(log.path());
  sink.Line("halcyone: COM1: carrier lost");
  sink.Line("Runtime error 2 at OPEN oldname.7.");
  const std::vector<std::string> messages = log.Take();
  ASSERT_EQ(messages.size(), 2u);
  const std::string tag = " halcyone[" + std::to_string(::getpid()) + "]: node 7: ";
  // Facility daemon, level notice; a timestamp "Mmm dd hh:mm:ss"; the tag; the text without
  // the program's own prefix.
  EXPECT_EQ(messages[0].substr(0, 4), "<29>");
  EXPECT_EQ(messages[0].substr(19), tag + "COM1: carrier lost");
  EXPECT_EQ(messages[1].substr(19), tag + "Runtime error 2 at OPEN oldname.7.");
}

TEST(LogSink, WithNoSystemLogALineGoesToStandardErrorUnlessThatIsTheCallers) {
  for (const bool callers : {false, true}) {
    SCOPED_TRACE(callers ? "standard error is the caller's" : "plain standard error");
    TempDir dir;
    CapturedStderr err(dir);
    {
      LogSink sink;
      if (callers) sink.StderrIsCallers();
      sink.UseSyslog(dir.Path("nobody-listens"));
      sink.Line("halcyone: a line");
    }
    EXPECT_EQ(err.Text(), callers ? "" : "halcyone: a line\n");
  }
}

TEST(LogSink, StandardErrorThatIsTheCallersSendsTheLinesToTheSystemLog) {
  TempDir dir;
  CapturedStderr err(dir);
  TestSyslog log(dir);
  {
    LogSink sink;
    sink.StderrIsCallers();
    sink.UseStderr();
    // The program's sink names the real /dev/log; this one the test's.
    sink.UseSyslog(log.path());
    sink.UseStderr();
    sink.Line("halcyone: to the log");
  }
  EXPECT_EQ(err.Text(), "");
  const std::vector<std::string> messages = log.Take();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("node 1: to the log"), std::string::npos) << messages[0];
}

TEST(LogSink, AFileIsAppendedToAndMadeForTheDoorsUserAlone) {
  TempDir dir;
  dir.Write("old.log", "a line of yesterday\n");
  ::chmod(dir.Path("old.log").c_str(), 0644);
  for (const char* name : {"new.log", "old.log"}) {
    SCOPED_TRACE(name);
    std::string error;
    {
      LogSink sink;
      sink.SetNode("3");
      ASSERT_TRUE(sink.UseFile(dir.Path(name), &error)) << error;
      sink.Line("halcyone: one");
      sink.Line("halcyone: two");
    }
    const std::string text = dir.Read(name);
    const std::string before = std::string(name) == "old.log" ? "a line of yesterday\n" : "";
    ASSERT_EQ(text.substr(0, before.size()), before);
    // Each line: the time in UTC ("2026-12-25T16:35:27Z"), the tag with the node, the text.
    const std::string tag = " halcyone[" + std::to_string(::getpid()) + "]: node 3: ";
    const std::string lines = text.substr(before.size());
    ASSERT_EQ(lines.size(), 2 * (20 + tag.size()) + 8) << lines;
    const std::size_t second = 20 + tag.size() + 4;
    for (const std::size_t at : {std::size_t{0}, second}) {
      EXPECT_EQ(lines[at + 10], 'T') << lines;
      EXPECT_EQ(lines[at + 19], 'Z') << lines;
    }
    EXPECT_EQ(lines.substr(20, tag.size() + 4), tag + "one\n");
    EXPECT_EQ(lines.substr(second + 20), tag + "two\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path(name).c_str(), &st), 0);
    // A new file is the door user's alone; an old one keeps its mode.
    EXPECT_EQ(st.st_mode & 0777, std::string(name) == "new.log" ? 0600u : 0644u);
  }
}

TEST(LogSink, APlantedLinkOrSomethingNotARegularFileIsRefused) {
  TempDir dir;
  dir.Write("target", "");
  fs::create_symlink(dir.Path("target"), dir.Path("own-link"));
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.Path("directory"));
  std::vector<std::pair<std::string, std::string>> cases = {
      {"fifo", "a FIFO, not a regular file"},
      {"directory", "a directory, not a regular file"},
      {"missing/x.log", "No such file or directory"},
  };
  // A link another user planted is not followed (as root the test can plant one).
  if (::geteuid() == 0) {
    fs::create_symlink(dir.Path("target"), dir.Path("planted"));
    ASSERT_EQ(::lchown(dir.Path("planted").c_str(), 65534, 65534), 0);
    cases.push_back({"planted", "belongs to user 65534"});
  }
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    std::string error;
    LogSink sink;
    EXPECT_FALSE(sink.UseFile(dir.Path(name), &error));
    EXPECT_NE(error.find(why), std::string::npos) << error;
    EXPECT_TRUE(sink.OnStderr());
  }
  EXPECT_EQ(dir.Read("target"), "");
  // The door user's own link is followed, as for every other file of the door.
  std::string error;
  LogSink sink;
  EXPECT_TRUE(sink.UseFile(dir.Path("own-link"), &error)) << error;
}

}  // namespace
}  // namespace platform::host
