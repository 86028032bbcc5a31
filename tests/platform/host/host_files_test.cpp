#include "platform/host/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "support/scenario.h"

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

std::size_t EntriesIn(const TempDir& dir) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  return entries;
}

int RunErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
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
  dir.Write("BBS/Node1/Exit.Bat", "z");
  DosPaths paths;
  paths.SetDrive('c', dir.str());
  EXPECT_EQ(paths.ToHost("c:\\bbs\\node1\\Door.Sys"), dir.str() + "/BBS/Node1/DOOR.SYS")
      << "the lexically first of the names that differ only in case";
  EXPECT_EQ(paths.ToHost("C:\\BBS\\NODE1\\door.sys"), dir.str() + "/BBS/Node1/DOOR.SYS")
      << "a DOS name already taken is the same host file in every spelling";
  DosPaths fresh;
  fresh.SetDrive('c', dir.str());
  EXPECT_EQ(fresh.ToHost("C:\\BBS\\NODE1\\door.sys"), dir.str() + "/BBS/Node1/door.sys")
      << "the exact spelling first";
  EXPECT_EQ(fresh.ToHost("C:\\BBS\\NODE1\\DOOR.SYS"), dir.str() + "/BBS/Node1/door.sys");
  EXPECT_EQ(paths.ToHost("\\bbs\\node1\\exit.bat"), dir.str() + "/BBS/Node1/Exit.Bat");
  EXPECT_EQ(paths.ToHost("C:\\BBS\\NODE1\\new.txt"), dir.str() + "/BBS/Node1/new.txt");
  EXPECT_EQ(paths.ToHost("D:\\x"), "/x") << "an unmapped drive is the host root";
  EXPECT_EQ(paths.ToHost("plain.txt"), "plain.txt") << "relative to the current directory";
}

TEST(HostFiles, MapsHostErrorsToDosErrors) {
  TempDir dir;
  dir.Write("sub/file.txt", "x");
  DosPaths paths;
  HostFiles files(paths);
  const std::string d = dir.str();
  EXPECT_EQ(RunErrorOf([&] { files.OpenRead(d + "\\sub\\missing.txt", LineEnds::Dos); }), 2);
  EXPECT_EQ(RunErrorOf([&] { files.OpenRead(d + "\\nodir\\file.txt", LineEnds::Dos); }), 3);
  EXPECT_EQ(RunErrorOf([&] { files.OpenRead(d + "\\sub", LineEnds::Dos); }), 5);
  EXPECT_EQ(RunErrorOf([&] { files.Erase(d + "\\sub\\missing.txt"); }), 2);
  EXPECT_EQ(RunErrorOf([&] { files.Replace(d + "\\nodir\\x.txt"); }), 3);
  int error = 0;
  EXPECT_EQ(files.TryOpenRead(d + "\\sub\\missing.txt", LineEnds::Dos, &error), nullptr);
  EXPECT_EQ(error, 2);
  if (::geteuid() != 0) {  // root reads everything
    dir.Write("locked.txt", "x");
    ::chmod((d + "/locked.txt").c_str(), 0);
    EXPECT_EQ(RunErrorOf([&] { files.OpenRead(d + "\\locked.txt", LineEnds::Dos); }), 5);
  }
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
  EXPECT_EQ(RunErrorOf([&] { out->Close(); }), 5);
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
  EXPECT_EQ(RunErrorOf([&] { files.OpenRead(dir.str() + "\\big.txt", LineEnds::Dos); }),
            kHeapOverflow);
  int error = 0;
  EXPECT_EQ(RunErrorOf([&] { files.TryOpenRead(dir.str() + "\\big.txt", LineEnds::Dos, &error); }),
            kHeapOverflow)
      << "even a quiet read stops: the file cannot fit";
  EXPECT_EQ(heap.MemAvail(), 65536u);
}

}  // namespace
}  // namespace platform::host
