#include "platform/host/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <string>
#include <vector>

#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "support/stop_number.h"
#include "support/temp_dir.h"

namespace platform::host {
namespace {

using testing_support::TempDir;

std::vector<std::string> ReadLines(Files& files, const std::string& name, std::size_t capacity,
                                   LineEnds ends = LineEnds::Dos) {
  auto in = files.OpenRead(name, ends);
  std::vector<std::string> lines;
  while (!in->Eof())
    lines.push_back(in->ReadLn(capacity));
  in->Close();
  return lines;
}

using testing_support::StopNumber;

std::size_t EntriesIn(const TempDir& dir) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  return entries;
}

TEST(TextReader, FollowsTheDosLineRules) {
  struct Case {
    std::string bytes;
    std::size_t capacity;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 255, {}},
      {"a\r\nb\r\n", 255, {"a", "b"}},
      {"a\rb", 255, {"a", "b"}},          // CR alone ends a line; a last line needs no end
      {"a\r\r\nb", 255, {"a", "", "b"}},  // the LF goes with the CR right before it only
      {"a\nb\r\nc", 255, {"a\nb", "c"}},  // a bare LF stays in the line
      {"a\r\n\x1A"
       "b\r\n",
       255,
       {"a"}},  // Ctrl-Z ends the file
      {"ab\x1A"
       "cd",
       255,
       {"ab"}},                            // also in the middle of a line
      {"abcdef\r\nxy", 3, {"abc", "xy"}},  // a long line is cut and its rest skipped
      {"  lead and trail  \r\n", 255, {"  lead and trail  "}},
  };
  TempDir dir;
  DosPaths paths;
  HostFiles files(paths);
  for (const Case& c : cases) {
    dir.Write("f.txt", c.bytes);
    EXPECT_EQ(ReadLines(files, dir.str() + "/f.txt", c.capacity), c.lines) << c.bytes;
  }
}

TEST(TextReader, TakesLfAsTheLineEndOnlyWhenAFileHoldsNoCr) {
  TempDir dir;
  DosPaths paths;
  HostFiles files(paths);
  dir.Write("lf.txt", "a\nb\n");
  dir.Write("mixed.txt", "a\nb\r\n");
  auto lf = files.OpenRead(dir.str() + "/lf.txt", LineEnds::DosOrLf);
  EXPECT_TRUE(lf->LfOnly());
  EXPECT_EQ(ReadLines(files, dir.str() + "/lf.txt", 255, LineEnds::DosOrLf),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReadLines(files, dir.str() + "/mixed.txt", 255, LineEnds::DosOrLf),
            (std::vector<std::string>{"a\nb"}));
  EXPECT_EQ(ReadLines(files, dir.str() + "/lf.txt", 255, LineEnds::Dos),
            (std::vector<std::string>{"a\nb\n"}));
}

TEST(DosPaths, MapsDrivesSeparatorsAndLetterCase) {
  TempDir dir;
  dir.Write("BBS/Node1/door.sys", "x");
  dir.Write("BBS/Node1/DOOR.SYS", "y");
  dir.Write("BBS/Node1/Door.Sys", "w");
  dir.Write("BBS/Node1/Exit.Bat", "z");
  for (const char* name : {"door.sys", "DOOR.SYS", "Door.Sys"})
    testing_support::SetModifiedTime(dir.Path(std::string("BBS/Node1/") + name), 1000);
  DosPaths paths;
  paths.SetDrive('c', dir.str());
  EXPECT_EQ(paths.ToHost("c:\\bbs\\node1\\DOOR.sys"), dir.str() + "/BBS/Node1/DOOR.SYS")
      << "equally old, no exact spelling: the lexically first";
  EXPECT_EQ(paths.ToHost("C:\\BBS\\NODE1\\door.sys"), dir.str() + "/BBS/Node1/DOOR.SYS")
      << "a DOS name already taken is the same host file in every spelling";
  const std::vector<std::string> notes = paths.TakeNotes();
  ASSERT_EQ(notes.size(), 1u) << "one note per DOS name";
  EXPECT_EQ(notes[0], "several host files answer to the DOS name DOOR.sys in " + dir.str() +
                          "/BBS/Node1: DOOR.SYS, Door.Sys, door.sys; using DOOR.SYS, the most "
                          "recently modified");
  DosPaths fresh;
  fresh.SetDrive('c', dir.str());
  EXPECT_EQ(fresh.ToHost("C:\\BBS\\NODE1\\door.sys"), dir.str() + "/BBS/Node1/door.sys")
      << "equally old: the exact spelling first";
  testing_support::SetModifiedTime(dir.Path("BBS/Node1/Door.Sys"), 2000);
  DosPaths later;
  later.SetDrive('c', dir.str());
  EXPECT_EQ(later.ToHost("C:\\BBS\\NODE1\\door.sys"), dir.str() + "/BBS/Node1/Door.Sys")
      << "the most recently modified, over the exact spelling";
  EXPECT_EQ(paths.ToHost("\\bbs\\node1\\exit.bat"), dir.str() + "/BBS/Node1/Exit.Bat");
  EXPECT_EQ(paths.ToHost("C:\\BBS\\NODE1\\new.txt"), dir.str() + "/BBS/Node1/new.txt");
  EXPECT_EQ(paths.ToHost("D:\\x"), "/x") << "an unmapped drive is the host root";
  EXPECT_EQ(paths.ToHost("plain.txt"), "plain.txt") << "relative to the current directory";
}

TEST(DosPaths, ADirectoryOnTheWayAsSpelledIsTakenOverItsCaseVariants) {
  TempDir dir;
  dir.Write("node/door.sys", "x");
  dir.Write("NODE/door.sys", "y");
  dir.Write("Other/door.sys", "z");
  testing_support::SetModifiedTime(dir.Path("node"), 1000);
  testing_support::SetModifiedTime(dir.Path("NODE"), 2000);
  DosPaths paths;
  paths.SetDrive('c', dir.str());
  EXPECT_EQ(paths.ToHost("C:\\node\\DOOR.SYS"), dir.str() + "/node/door.sys")
      << "the directory as spelled, though a variant is newer";
  EXPECT_EQ(paths.ToHost("C:\\OTHER\\DOOR.SYS"), dir.str() + "/Other/door.sys")
      << "none as spelled: its case variant";
  EXPECT_TRUE(paths.TakeNotes().empty());
}

// The files take directories on the way as spelled without a look, and a file they took before
// without one either: where that finds nothing, they look again and find the case variant.
TEST(HostFiles, LookAgainWhereAChoiceMadeWithoutALookFindsNothing) {
  TempDir dir;
  dir.Write("BBS/Node1/DOOR.SYS", "drop\r\n");
  dir.Write("BBS/Node1/OLDNAME.1", "name\r\n");
  DosPaths paths;
  paths.SetDrive('c', dir.str());
  HostFiles files(paths);
  EXPECT_EQ(ReadLines(files, "C:\\bbs\\node1\\door.sys", 255), std::vector<std::string>{"drop"})
      << "no bbs as spelled: BBS, Node1";
  // The taken file is gone and a variant came in its place: read, replaced and erased.
  ASSERT_EQ(
      ::rename(dir.Path("BBS/Node1/DOOR.SYS").c_str(), dir.Path("BBS/Node1/Door.Sys").c_str()), 0);
  EXPECT_EQ(ReadLines(files, "C:\\BBS\\NODE1\\DOOR.SYS", 255), std::vector<std::string>{"drop"});
  auto out = files.Replace("c:\\bbs\\node1\\door.sys");
  out->Write("new\r\n");
  out->Close();
  EXPECT_EQ(dir.Read("BBS/Node1/Door.Sys"), "new\r\n");
  EXPECT_EQ(ReadLines(files, "C:\\BBS\\NODE1\\OLDNAME.1", 255), std::vector<std::string>{"name"});
  ASSERT_EQ(
      ::rename(dir.Path("BBS/Node1/OLDNAME.1").c_str(), dir.Path("BBS/Node1/oldname.1").c_str()),
      0);
  files.Erase("c:\\bbs\\node1\\oldname.1");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("BBS/Node1/oldname.1")));
  // A file that is not there is not there, looked at again or not; a new one goes where the
  // directories are.
  EXPECT_EQ(StopNumber([&] { files.OpenRead("C:\\bbs\\NODE1\\none.txt", LineEnds::Dos); }),
            kFileNotFound);
  EXPECT_EQ(StopNumber([&] { files.OpenRead("C:\\bbs\\none\\x.txt", LineEnds::Dos); }),
            kPathNotFound);
  auto fresh = files.Rewrite("c:\\Bbs\\node1\\new.txt");
  fresh->Write("n");
  fresh->Close();
  EXPECT_EQ(dir.Read("BBS/Node1/new.txt"), "n");
}

TEST(DosPaths, DotDotAtADrivesRootStaysAtTheRoot) {
  TempDir dir;
  dir.Write("srv/bbs/x", "x");
  DosPaths paths;
  paths.SetDrive('c', dir.str() + "/srv/bbs");
  const std::string root = dir.str() + "/srv/bbs";
  const struct {
    const char* dos;
    std::string host;
  } cases[] = {
      {"C:\\..\\..\\x", root + "/x"},
      {"C:\\..\\X", root + "/x"},
      {"\\..\\.\\x", root + "/x"},
      {"C:\\a\\..\\..\\x", root + "/x"},
      {"C:\\a\\b\\..\\x", root + "/a/x"},
      {"C:\\..", root},
      {"..\\x", "../x"},  // relative to the host's current directory, whose root is not known
      {"a\\..\\..\\x", "../x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths.ToHost(c.dos), c.host) << c.dos;
}

TEST(HostFiles, MapsHostErrorsToDosErrors) {
  TempDir dir;
  dir.Write("sub/file.txt", "x");
  DosPaths paths;
  HostFiles files(paths);
  const std::string d = dir.str();
  EXPECT_EQ(StopNumber([&] { files.OpenRead(d + "\\sub\\missing.txt", LineEnds::Dos); }), 2);
  EXPECT_EQ(StopNumber([&] { files.OpenRead(d + "\\nodir\\file.txt", LineEnds::Dos); }), 3);
  EXPECT_EQ(StopNumber([&] { files.OpenRead(d + "\\sub", LineEnds::Dos); }), 5);
  EXPECT_EQ(StopNumber([&] { files.Erase(d + "\\sub\\missing.txt"); }), 2);
  EXPECT_EQ(StopNumber([&] { files.Replace(d + "\\nodir\\x.txt"); }), 3);
  int error = 0;
  EXPECT_EQ(files.TryOpenRead(d + "\\sub\\missing.txt", LineEnds::Dos, &error), nullptr);
  EXPECT_EQ(error, 2);
  if (::geteuid() != 0) {  // root reads everything
    dir.Write("locked.txt", "x");
    ::chmod((d + "/locked.txt").c_str(), 0);
    EXPECT_EQ(StopNumber([&] { files.OpenRead(d + "\\locked.txt", LineEnds::Dos); }), 5);
  }
}

// The stop as it reaches the log: "PATH: WHY", the same as the files' record of it.
std::string StopReason(HostFiles& files, const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    EXPECT_TRUE(files.last_stop().has_value());
    if (files.last_stop()) {
      EXPECT_EQ(files.last_stop()->place, e.place);
      EXPECT_EQ(files.last_stop()->path + ": " + files.last_stop()->reason, e.reason);
    }
    return e.reason;
  }
  return "";
}

TEST(HostFiles, EveryStopSaysWhichHostFileAndWhy) {
  TempDir dir;
  dir.Write("sub/file.txt", "x");
  dir.Write("ro.txt", "x");
  ::chmod(dir.Path("ro.txt").c_str(), 0444);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  DosPaths paths;
  HostFiles files(paths);
  const std::string d = dir.str();
  EXPECT_EQ(StopReason(files, [&] { files.OpenRead(d + "\\sub\\missing.txt", LineEnds::Dos); }),
            d + "/sub/missing.txt: No such file or directory");
  EXPECT_EQ(StopReason(files, [&] { files.OpenRead(d + "\\nodir\\file.txt", LineEnds::Dos); }),
            d + "/nodir: No such file or directory");
  EXPECT_EQ(StopReason(files, [&] { files.OpenRead(d + "\\fifo", LineEnds::Dos); }),
            d + "/fifo: a FIFO, not a regular file");
  EXPECT_EQ(StopReason(files, [&] { files.Replace(d + "\\ro.txt"); }),
            d + "/ro.txt: read-only: no one has write permission");
  EXPECT_EQ(StopReason(files, [&] { files.Erase(d + "\\sub"); }), d + "/sub: Is a directory");
}

TEST(HostFiles, ReplaceLeavesTheOldFileUntilClose) {
  TempDir dir;
  dir.Write("door.sys", "old\r\n");
  DosPaths paths;
  HostFiles files(paths);
  {
    auto out = files.Replace(dir.str() + "\\door.sys");
    out->WriteLn("new");
    EXPECT_EQ(dir.Read("door.sys"), "old\r\n");
    // Dropped without Close, as when an error unwinds: the old file stays and no temporary
    // file is left behind.
  }
  EXPECT_EQ(dir.Read("door.sys"), "old\r\n");
  {
    auto out = files.Replace(dir.str() + "\\door.sys");
    out->WriteLn("new");
    out->Close();
  }
  EXPECT_EQ(dir.Read("door.sys"), "new\r\n");
  EXPECT_EQ(EntriesIn(dir), 1u);

  // The file turns into a FIFO (or, for root, a device) between the start of the replacement
  // and its end: the rename is refused and the FIFO stays what it is.
  auto out = files.Replace(dir.str() + "\\door.sys");
  out->WriteLn("newer");
  std::filesystem::remove(dir.path() / "door.sys");
  ASSERT_EQ(::mkfifo((dir.path() / "door.sys").c_str(), 0644), 0);
  EXPECT_EQ(StopNumber([&] { out->Close(); }), 5);
  out.reset();
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "door.sys"));
  EXPECT_EQ(EntriesIn(dir), 1u) << "the temporary file is gone";
}

TEST(HostFiles, WhatIsReadIsChargedToTheHeapWhileItIsRead) {
  TempDir dir;
  dir.Write("small.txt", std::string(10000, 's') + "\r\n");
  dir.Write("big.txt", std::string(70000, 'b') + "\r\n");
  DosPaths paths;
  BudgetHeap heap(65536);
  HostFiles files(paths, nullptr, &heap);
  EXPECT_EQ(ReadLines(files, dir.str() + "\\small.txt", 20000),
            std::vector<std::string>{std::string(10000, 's')});
  EXPECT_EQ(heap.MemAvail(), 65536u) << "given back once the file is read";
  EXPECT_EQ(StopNumber([&] { files.OpenRead(dir.str() + "\\big.txt", LineEnds::Dos); }),
            kHeapOverflow);
  int error = 0;
  EXPECT_EQ(StopNumber([&] { files.TryOpenRead(dir.str() + "\\big.txt", LineEnds::Dos, &error); }),
            kHeapOverflow)
      << "even a quiet read stops: the file cannot fit";
  EXPECT_EQ(heap.MemAvail(), 65536u);
}

// The operating system's calls, except that call number fail_at (counting from 1) fails.
class FailingCalls : public FileCalls {
 public:
  int calls = 0;
  int fail_at = 0;
  int forced = 0;  // the error every failing call gives; 0 for one typical of the call
  int error = EIO;
  std::string failed;  // which call failed

  int OpenAt(int dir, const char* path, int flags, int mode) override {
    return Fail("open", EACCES) ? -1 : FileCalls::OpenAt(dir, path, flags, mode);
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
  int Fstat(int fd, struct stat* st) override {
    return Fail("fstat", EIO) ? -1 : FileCalls::Fstat(fd, st);
  }
  int FstatAt(int dir, const char* name, struct stat* st, int flags) override {
    return Fail("fstatat", EACCES) ? -1 : FileCalls::FstatAt(dir, name, st, flags);
  }
  int ReadLink(int fd, std::string* target) override {
    return Fail("readlink", EIO) ? -1 : FileCalls::ReadLink(fd, target);
  }
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    return Fail("rename", EACCES) ? -1 : FileCalls::RenameAt(from_dir, from, to_dir, to);
  }
  int UnlinkAt(int dir, const char* name, int flags) override {
    return Fail("delete", EACCES) ? -1 : FileCalls::UnlinkAt(dir, name, flags);
  }
  int Fchown(int fd, uid_t uid, gid_t gid) override {
    return Fail("chown", EPERM) ? -1 : FileCalls::Fchown(fd, uid, gid);
  }
  int Fchmod(int fd, mode_t mode) override {
    return Fail("chmod", EPERM) ? -1 : FileCalls::Fchmod(fd, mode);
  }
  int Flock(int fd, int operation) override {
    return Fail("lock", EINTR) ? -1 : FileCalls::Flock(fd, operation);
  }
  int ListDirectory(int dir, std::vector<std::string>* names) override {
    return Fail("list", EACCES) ? -1 : FileCalls::ListDirectory(dir, names);
  }

 private:
  bool Fail(const char* what, int e) {
    if (++calls != fail_at) return false;
    failed = what;
    error = forced != 0 ? forced : e;
    errno = error;
    return true;
  }
};

// What the name restore does to a node's files: reads the drop file and the old-name file,
// puts a new drop file in the old one's place, then erases the old-name file. Each system
// call fails in turn, with an error typical of it and with each error the host's errors map
// to (file not found, path not found, access denied, read and write faults): the failure is
// the run-time error stop with the DOS error, the drop file is always whole, the old-name
// file goes only after the new drop file is in, and no temporary file is left behind.
TEST(HostFiles, EveryFailingCallLeavesTheOldFileOrTheNewOneWhole) {
  const std::string old_drop = "COM1:\r\n38400\r\nThe Wanderer\r\n";
  const std::string new_drop = "COM1:\r\n38400\r\nJohn Smith\r\n";
  const auto restore = [&](Files& files, const TempDir& dir) {
    std::vector<std::string> lines = ReadLines(files, dir.str() + "\\door.sys", 255);
    auto old_name = files.OpenRead(dir.str() + "\\oldname.1", LineEnds::DosOrLf);
    lines[2] = old_name->ReadLn(255);
    old_name->Close();
    auto out = files.Replace(dir.str() + "\\door.sys");
    for (const std::string& line : lines)
      out->WriteLn(line);
    out->Close();
    files.Erase(dir.str() + "\\oldname.1");
  };
  const auto prepare = [&](const TempDir& dir) {
    dir.Write("door.sys", old_drop);
    dir.Write("oldname.1", "John Smith\r\n");
  };
  int total = 0;
  {
    TempDir dir;
    prepare(dir);
    FailingCalls calls;
    DosPaths paths(&calls);  // the name mapping's calls fail in turn too
    HostFiles files(paths, &calls);
    restore(files, dir);
    EXPECT_EQ(dir.Read("door.sys"), new_drop);
    EXPECT_FALSE(dir.Exists("oldname.1"));
    total = calls.calls;
  }
  ASSERT_GT(total, 5);
  for (const int forced : {0, ENOENT, ENOTDIR, EACCES, EIO, ENOSPC})
    for (int n = 1; n <= total; ++n) {
      TempDir dir;
      prepare(dir);
      FailingCalls calls;
      DosPaths paths(&calls);
      calls.fail_at = n;
      calls.forced = forced;
      HostFiles files(paths, &calls);
      const int stop = StopNumber([&] { restore(files, dir); });
      SCOPED_TRACE("call " + std::to_string(n) + " (" + calls.failed + ") failed with errno " +
                   std::to_string(calls.error));
      if (stop != 0) {
        EXPECT_TRUE(stop == DosError(calls.error, false) || stop == DosError(calls.error, true))
            << stop;
      }
      const std::string drop = dir.Read("door.sys");
      const bool old_name_left = dir.Exists("oldname.1");
      EXPECT_TRUE(drop == old_drop || drop == new_drop);
      if (!old_name_left) {
        EXPECT_EQ(drop, new_drop) << "the old name went before the new file was in";
      }
      if (stop == 0) {
        EXPECT_EQ(drop, new_drop);
        EXPECT_FALSE(old_name_left);
      }
      EXPECT_EQ(EntriesIn(dir), old_name_left ? 2u : 1u) << "a temporary file was left behind";
    }
}

}  // namespace
}  // namespace platform::host
