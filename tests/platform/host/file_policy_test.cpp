// The file policy on its own: what a walk reaches, what it refuses, and that what it opened is
// what is used, whatever happens to the names meanwhile.
#include "platform/host/file_policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/sockets.h"
#include "support/temp_dir.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The operating system's calls, with a hook run before one chosen call: the moment a test
// changes the names under the door's feet.
class HookedCalls : public FileCalls {
 public:
  // Runs `hook` once, before the first OpenAt whose path and flags `when` accepts.
  std::function<bool(const char* path, int flags)> when;
  std::function<void()> hook;
  std::vector<std::string> opened;  // every OpenAt's path, in order

  int OpenAt(int dir, const char* path, int flags, int mode) override {
    opened.push_back(path);
    if (hook && when && when(path, flags)) {
      auto run = std::move(hook);
      hook = nullptr;
      run();
    }
    return FileCalls::OpenAt(dir, path, flags, mode);
  }
};

// dir/d -> mine, beside other; `name` in each. The calls swap d to other at the moment the
// test picks.
struct SwappedLink {
  TempDir dir;
  HookedCalls calls;
  const FilePolicy policy{calls};

  SwappedLink(const std::string& name, const std::string& mine, const std::string& other) {
    dir.Write("mine/" + name, mine);
    dir.Write("other/" + name, other);
    fs::create_directory_symlink("mine", dir.path() / "d");
    calls.hook = [this] {
      fs::remove(dir.path() / "d");
      fs::create_directory_symlink("other", dir.path() / "d");
    };
  }
};

TEST(FilePolicy, ReplacesWhatItWalkedToEvenWhenADirectoryLinkIsSwappedMeanwhile) {
  SwappedLink t("door.sys", "old\r\n", "someone else's\r\n");
  // The swap comes as the directory is opened for the temporary file: after every check.
  t.calls.when = [](const char* path, int flags) {
    return std::string(path) == "." && (flags & O_PATH) == 0;
  };
  FileFailure failure;
  auto out = Replacement::Begin(t.policy, t.dir.str() + "/d/door.sys", &failure);
  ASSERT_NE(out, nullptr) << failure.reason;
  ASSERT_TRUE(out->Write("new\r\n", &failure)) << failure.reason;
  ASSERT_TRUE(out->Commit(&failure)) << failure.reason;
  EXPECT_EQ(t.calls.hook, nullptr) << "the swap happened";
  EXPECT_EQ(t.dir.Read("mine/door.sys"), "new\r\n");
  EXPECT_EQ(t.dir.Read("other/door.sys"), "someone else's\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir.path() / "other"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir.path() / "mine"), {}), 1);
}

TEST(FilePolicy, ReadsWhatItWalkedToEvenWhenTheLinkIsSwappedMeanwhile) {
  SwappedLink t("oldname.1", "John Smith\r\n", "secret\r\n");
  // After the last component is opened (O_PATH), before it is opened for reading.
  t.calls.when = [](const char*, int flags) { return (flags & O_PATH) == 0; };
  FileFailure failure;
  struct stat st {};
  const int fd = t.policy.OpenRegularForReading(t.dir.str() + "/d/oldname.1", true, &st, &failure);
  ASSERT_GE(fd, 0) << failure.reason;
  const std::string text = testing_support::ReadToEnd(fd);
  ::close(fd);
  EXPECT_EQ(text, "John Smith\r\n");
  EXPECT_EQ(t.calls.hook, nullptr) << "the swap happened";
}

// Between the check and the open, the file is replaced by a FIFO. Where others may write the
// directory, the file is opened through the descriptor the check was made on, and is read;
// where only the door's user may, by its name, and nothing but the door's user could have
// replaced it: the open finds the change and refuses, without blocking on the FIFO.
TEST(FilePolicy, OpensThroughItsOwnDescriptorWhereOthersMayChangeTheDirectory) {
  for (const mode_t mode : {mode_t{0777}, mode_t{0700}}) {
    TempDir dir;
    dir.Write("node/oldname.1", "John Smith\r\n");
    ASSERT_EQ(::chmod(dir.Path("node").c_str(), mode), 0);
    HookedCalls calls;
    calls.when = [](const char*, int flags) { return (flags & O_PATH) == 0; };
    calls.hook = [&] {
      ASSERT_EQ(::mkfifo(dir.Path("node/fifo").c_str(), 0666), 0);
      fs::rename(dir.path() / "node/fifo", dir.path() / "node/oldname.1");
    };
    const FilePolicy policy(calls);
    FileFailure failure;
    struct stat st {};
    const int fd = policy.OpenRegularForReading(dir.Path("node/oldname.1"), false, &st, &failure);
    EXPECT_EQ(calls.hook, nullptr) << "the swap happened";
    const bool through_proc =
        std::any_of(calls.opened.begin(), calls.opened.end(),
                    [](const std::string& p) { return p.rfind("/proc/self/fd/", 0) == 0; });
    if (mode == 0777) {
      EXPECT_TRUE(through_proc);
      ASSERT_GE(fd, 0) << failure.reason;
      EXPECT_EQ(testing_support::ReadToEnd(fd), "John Smith\r\n");
      ::close(fd);
    } else {
      EXPECT_FALSE(through_proc);
      EXPECT_LT(fd, 0);
      EXPECT_EQ(failure.reason, "it changed while it was opened");
    }
  }
}

// The root the walk starts from is the process's own (what /proc/self/root is), and it is
// "/" without a look at /proc where "/" is that root; where an emulator maps "/" to a library
// tree, /proc/self/root.
TEST(FilePolicy, TakesTheRootAsSlashWhereItIsTheProcesssOwn) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  struct stat own {
  }, slash{}, opened{};
  const int own_fd = ::open("/proc/self/root", kFlags);
  const int slash_fd = ::openat(AT_FDCWD, "/", kFlags, 0);
  ASSERT_GE(own_fd, 0);
  ASSERT_GE(slash_fd, 0);
  ASSERT_EQ(::fstat(own_fd, &own), 0);
  ASSERT_EQ(::fstat(slash_fd, &slash), 0);
  ::close(own_fd);
  ::close(slash_fd);
  HookedCalls calls;
  const int fd = OpenRoot(calls, kFlags);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &opened), 0);
  ::close(fd);
  EXPECT_TRUE(SameFile(opened, own));
  const std::vector<std::string> expected = SameFile(slash, own)
                                                ? std::vector<std::string>{"/"}
                                                : std::vector<std::string>{"/", "/proc/self/root"};
  EXPECT_EQ(calls.opened, expected);
}

// What one policy reads, walk after walk, while the names change between the walks: a
// directory it walked through stays the one it opened (a kept descriptor is what was checked),
// and a link on the way is read and judged again each time.
TEST(FilePolicy, LaterWalksKeepTheDirectoriesOpenedButWalkLinksAgain) {
  TempDir dir;
  dir.Write("node/drop.txt", "first");
  dir.Write("mine/drop.txt", "mine");
  dir.Write("other/drop.txt", "other");
  fs::create_directory_symlink("mine", dir.path() / "d");
  HookedCalls calls;
  const FilePolicy policy(calls);
  const auto read = [&](const std::string& rel) {
    FileFailure failure;
    struct stat st {};
    const int fd = policy.OpenRegularForReading(dir.Path(rel), false, &st, &failure);
    if (fd < 0) return "failed: " + failure.reason;
    std::string text = testing_support::ReadToEnd(fd);
    ::close(fd);
    return text;
  };
  EXPECT_EQ(read("node/drop.txt"), "first");
  EXPECT_EQ(read("d/drop.txt"), "mine");
  // The node directory moves away and another takes its name; the link goes elsewhere.
  fs::rename(dir.path() / "node", dir.path() / "moved");
  dir.Write("node/drop.txt", "planted");
  fs::remove(dir.path() / "d");
  fs::create_directory_symlink("other", dir.path() / "d");
  calls.opened.clear();
  EXPECT_EQ(read("node/drop.txt"), "first");
  EXPECT_EQ(calls.opened.front(), "drop.txt") << "the walk starts in the kept node directory";
  EXPECT_EQ(read("d/drop.txt"), "other");
}

TEST(FilePolicy, WalksComponentsAndRefusesWhatIsNotARegularFile) {
  TempDir dir;
  dir.Write("a/b/file", "x");
  fs::create_symlink("b/file", dir.path() / "a/link");
  fs::create_symlink("nowhere", dir.path() / "a/dangling");
  fs::create_symlink("loop2", dir.path() / "a/loop1");
  fs::create_symlink("loop1", dir.path() / "a/loop2");
  ASSERT_EQ(::mkfifo((dir.path() / "a/fifo").c_str(), 0644), 0);
  const FilePolicy policy(SystemFileCalls());
  struct Case {
    const char* rel;
    int error;  // 0: opened
    bool path_missing;
    std::string reason;
  };
  const Case cases[] = {
      {"a/b/file", 0, false, ""},
      {"a/./b/../b/file", 0, false, ""},
      {"a/link", 0, false, ""},
      {"a/missing", ENOENT, false, "No such file or directory"},
      {"a/nodir/file", ENOENT, true, "No such file or directory"},
      {"a/b/file/x", ENOTDIR, true, "Not a directory"},
      {"a/dangling", ENOENT, false, "No such file or directory"},
      {"a/loop1", ELOOP, false, "Too many levels of symbolic links"},
      {"a/fifo", EACCES, false, "a FIFO, not a regular file"},
      {"a/b", EISDIR, false, "a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    FileFailure failure;
    struct stat st {};
    const int fd = policy.OpenRegularForReading(dir.str() + "/" + c.rel, false, &st, &failure);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << failure.reason;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      ::close(fd);
      continue;
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(failure.path_missing, c.path_missing);
    EXPECT_EQ(failure.reason, c.reason);
  }
}

TEST(FilePolicy, AnotherUsersLinkIsJudgedByItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  constexpr uid_t kUser = 65534;
  TempDir dir;
  dir.Write("root-file", "x");
  dir.Write("users-file", "y");
  EXPECT_EQ(::chown(dir.Path("users-file").c_str(), kUser, kUser), 0);
  ::mkdir(dir.Path("root-dir").c_str(), 0755);
  dir.Write("root-dir/f", "z");
  const auto link = [&](const std::string& name, const std::string& to) {
    fs::create_symlink(to, dir.path() / name);
    EXPECT_EQ(::lchown(dir.Path(name).c_str(), kUser, kUser), 0);
  };
  link("to-root-file", "root-file");
  link("to-users-file", "users-file");
  link("to-root-dir", "root-dir");
  link("to-nowhere", "nowhere");
  const FilePolicy policy(SystemFileCalls());
  struct Case {
    const char* rel;
    bool follows;
  };
  for (const Case& c : {Case{"to-root-file", false}, Case{"to-users-file", true},
                        Case{"to-root-dir/f", false}, Case{"to-nowhere", false}}) {
    SCOPED_TRACE(c.rel);
    ResolvedPath r;
    FileFailure failure;
    EXPECT_EQ(policy.Resolve(dir.str() + "/" + c.rel, true, &r, &failure), c.follows);
    if (!c.follows) {
      EXPECT_TRUE(failure.link_refused);
      EXPECT_EQ(failure.error, EACCES);
    }
  }
  ResolvedPath r;
  FileFailure failure;
  EXPECT_TRUE(policy.Resolve(dir.str() + "/to-root-file", false, &r, &failure))
      << "not following it is always possible: the link itself";
  EXPECT_TRUE(S_ISLNK(r.st.st_mode));
}

TEST(FilePolicy, ALockHeldElsewhereIsWaitedForABoundedTime) {
  TempDir dir;
  dir.Write("oldname.1", "x");
  const int holder = ::open(dir.Path("oldname.1").c_str(), O_RDONLY | O_CLOEXEC);
  const int waiter = ::open(dir.Path("oldname.1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  const FilePolicy policy(SystemFileCalls());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(policy.LockWithin(waiter, 200), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
  ::close(holder);
  EXPECT_EQ(policy.LockWithin(waiter, 200), 0) << "free once the holder lets go";
  ::close(waiter);
}

TEST(FilePolicy, ANewFileHasNoGroupOrOtherAccessAndAFailedReplacementLeavesNothing) {
  TempDir dir;
  const mode_t old_mask = ::umask(0);
  const FilePolicy policy(SystemFileCalls());
  FileFailure failure;
  {
    auto out = Replacement::Begin(policy, dir.str() + "/screen.txt", &failure);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("dump", &failure));
    ASSERT_TRUE(out->Commit(&failure));
  }
  const int fd = policy.OpenForWriting(dir.str() + "/out.cap", O_APPEND, 0600, &failure);
  ::umask(old_mask);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const char* made : {"screen.txt", "out.cap"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << made;
  }
  {
    auto out = Replacement::Begin(policy, dir.str() + "/screen.txt", &failure);
    ASSERT_NE(out, nullptr);
    out->Write("half a dum", &failure);
    // Dropped without Commit, as a failed dump is.
  }
  EXPECT_EQ(dir.Read("screen.txt"), "dump");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace platform::host
