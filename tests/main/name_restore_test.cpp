#include "main/name_restore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/halt.h"
#include "support/door_fixture.h"

namespace app {
namespace {

using testing_support::DoorFixture;

// The operating system's calls, except that call number fail_at (counting from 1) fails.
class FailingCalls : public platform::host::FileCalls {
 public:
  int calls = 0;
  int fail_at = 0;
  int forced = 0;  // the error every failing call gives; 0 for one typical of the call
  int error = EIO;
  std::string failed;  // which call failed

  int Open(const char* path, int flags, int mode) override {
    return Fail("open", EACCES) ? -1 : FileCalls::Open(path, flags, mode);
  }
  long Read(int fd, void* buf, std::size_t n) override {
    return Fail("read", EIO) ? -1 : FileCalls::Read(fd, buf, n);
  }
  long Write(int fd, const void* buf, std::size_t n) override {
    return Fail("write", ENOSPC) ? -1 : FileCalls::Write(fd, buf, n);
  }
  int Fsync(int fd) override { return Fail("flush", EIO) ? -1 : FileCalls::Fsync(fd); }
  int Close(int fd) override {
    if (Fail("close", EIO)) {
      FileCalls::Close(fd);  // the descriptor is gone either way, as with a real close
      return -1;
    }
    return FileCalls::Close(fd);
  }
  int Rename(const char* from, const char* to) override {
    return Fail("rename", EACCES) ? -1 : FileCalls::Rename(from, to);
  }
  int Unlink(const char* path) override {
    return Fail("delete", EACCES) ? -1 : FileCalls::Unlink(path);
  }
  int MakeTemp(char* path_template) override {
    return Fail("create", ENOSPC) ? -1 : FileCalls::MakeTemp(path_template);
  }

 private:
  bool Fail(const char* what, int e) {
    if (++calls != fail_at) return false;
    failed = what;
    error = forced != 0 ? forced : e;
    e = error;
    errno = e;
    return true;
  }
};

const std::string kOld =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nThe Wanderer\r\nPort Alder\r\n";
const std::string kNew =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nJohn Smith\r\nPort Alder\r\n";

struct RestoreFixture : DoorFixture {
  FailingCalls calls;
  platform::host::HostFiles failing_files{paths, &calls};
  NameRestore restore{s, graph, failing_files};

  RestoreFixture() {
    dir.Write("door.sys", kOld);
    dir.Write("oldname.1", "John Smith\r\n");
    s.Local = true;
    s.BBSType = "DOORSYS";
    s.dropfilepath = dir.str() + "\\";
    s.Node_Num = 1;
  }
  // The old-name file is read from the current directory.
  void Run() {
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    try {
      restore.Run();
    } catch (...) {
      std::filesystem::current_path(cwd);
      throw;
    }
    std::filesystem::current_path(cwd);
  }
};

TEST(NameRestore, EveryFailingFileOperationLeavesAWholeDropFile) {
  int total = 0;
  {
    RestoreFixture clean;
    try {
      clean.Run();
    } catch (const platform::RunError& e) {
      FAIL() << platform::run_error_message(e);
    }
    EXPECT_EQ(clean.dir.Read("door.sys"), kNew);
    total = clean.calls.calls;
  }
  ASSERT_GT(total, 5);
  // Each call fails in turn, with an error typical of it and with each DOS error the host's
  // errors map to: file not found, path not found, access denied, read and write faults.
  for (const int forced : {0, ENOENT, ENOTDIR, EACCES, EIO, ENOSPC})
    for (int n = 1; n <= total; ++n) {
      RestoreFixture f;
      f.calls.fail_at = n;
      f.calls.forced = forced;
      int stop = 0;
      try {
        f.Run();
      } catch (const platform::RunError& e) {
        stop = e.number;
        EXPECT_EQ(e.number, platform::host::DosError(f.calls.error, f.dir.str() + "/door.sys"))
            << f.calls.failed;
      }
      const std::string drop = f.dir.Read("door.sys");
      const bool old_name_left = f.dir.Exists("oldname.1");
      SCOPED_TRACE("call " + std::to_string(n) + " (" + f.calls.failed + ") failed with errno " +
                   std::to_string(f.calls.error));
      EXPECT_TRUE(drop == kOld || drop == kNew);
      if (!old_name_left) {
        EXPECT_EQ(drop, kNew) << "the old name went before the new file was in";
      }
      if (stop == 0) {
        EXPECT_EQ(drop, kNew);
        EXPECT_FALSE(old_name_left);
      }
    }
}

}  // namespace
}  // namespace app
