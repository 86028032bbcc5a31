#include "main/name_restore.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/halt.h"
#include "support/door_fixture.h"

namespace app {
namespace {

using testing_support::DoorFixture;
using testing_support::MemoryFiles;

const std::string kOld =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nThe Wanderer\r\nPort Alder\r\n";
const std::string kNew =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nJohn Smith\r\nPort Alder\r\n";

// A node whose drop file is C:\NODE\door.sys; the old-name file is in the current directory.
struct RestoreFixture : DoorFixture {
  NameRestore restore{s, graph, files};

  RestoreFixture() {
    files.Add("C:\\NODE\\door.sys", kOld);
    files.Add("oldname.1", "John Smith\r\n");
    s.Local = true;
    s.BBSType = "DOORSYS";
    s.dropfilepath = "C:\\NODE\\";
    s.Node_Num = 1;
  }
  std::string Drop() const { return files.Read("C:\\NODE\\door.sys"); }
  bool OldNameLeft() const { return files.Exists("oldname.1"); }
};

TEST(NameRestore, ReadsBothFilesPutsTheNewDropFileInAndThenErasesTheOldName) {
  RestoreFixture f;
  f.restore.Run();
  EXPECT_EQ(f.Drop(), kNew);
  EXPECT_FALSE(f.OldNameLeft());
  using Op = MemoryFiles::Op;
  EXPECT_EQ(f.files.ops().front(), (Op{Op::Open, "NODE\\DOOR.SYS"}));
  EXPECT_EQ(f.files.ops()[1], (Op{Op::Open, "OLDNAME.1"}));
  EXPECT_EQ(f.files.ops()[2], (Op{Op::Replace, "NODE\\DOOR.SYS"}));
  EXPECT_EQ(f.files.ops().back(), (Op{Op::Erase, "OLDNAME.1"}));
  EXPECT_EQ(f.files.ops()[f.files.ops().size() - 2], (Op{Op::Commit, "NODE\\DOOR.SYS"}));
}

// The host's side of each step (a failing system call inside a replacement) is the host files'
// own test; here each step the restore takes fails in turn, with each DOS error a failure can
// give, and the drop file is always whole: the old one, or the new one once the old name is
// gone.
TEST(NameRestore, EveryFailingFileOperationLeavesAWholeDropFile) {
  std::size_t total = 0;
  {
    RestoreFixture clean;
    clean.restore.Run();
    total = clean.files.ops().size();
  }
  ASSERT_GT(total, 5u);
  for (const int error : {platform::kFileNotFound, platform::kPathNotFound, platform::kAccessDenied,
                          platform::kDiskReadError, platform::kDiskWriteError}) {
    for (std::size_t n = 1; n <= total; ++n) {
      RestoreFixture f;
      f.files.FailAt(static_cast<int>(n), error);
      int stop = 0;
      try {
        f.restore.Run();
      } catch (const platform::RunError& e) {
        stop = e.number;
      }
      ASSERT_NE(f.files.failed(), nullptr);
      SCOPED_TRACE("operation " + std::to_string(n) + " (" +
                   std::to_string(f.files.failed()->kind) + " " + f.files.failed()->name +
                   ") failed with DOS error " + std::to_string(error));
      EXPECT_EQ(stop, error) << "a failure is the run-time error stop with its own number";
      const std::string drop = f.Drop();
      EXPECT_TRUE(drop == kOld || drop == kNew);
      if (!f.OldNameLeft()) {
        EXPECT_EQ(drop, kNew) << "the old name went before the new file was in";
      }
      EXPECT_EQ(f.files.ops().size(), n) << "nothing is done after the failure";
    }
  }
}

// A type is one of the three exactly, letter case and blanks included; any other can restore
// nothing, so nothing is touched and the saved name stays for a run set up right.
TEST(NameRestore, ATypeWithoutANameLineTouchesNoFileAndSaysWhichTypesThereAre) {
  for (const std::string type : {"doorsys", "FOO", "DOORSYS ", "DORINFO", "Tribbs", ""}) {
    SCOPED_TRACE("'" + type + "'");
    RestoreFixture f;
    f.s.BBSType = type;
    try {
      f.restore.Run();
      FAIL() << "nothing can be restored";
    } catch (const platform::Halt& h) {
      EXPECT_EQ(h.code, platform::kSetUpWrongExit);
      EXPECT_EQ(h.why, "BBS type '" + type +
                           "' has no name line to restore (the types are DOORSYS, DORINFO1 and "
                           "TRIBBS, in capitals); oldname.1 kept, nothing written");
    }
    EXPECT_TRUE(f.files.ops().empty()) << "no file opened";
    EXPECT_EQ(f.Drop(), kOld);
    EXPECT_TRUE(f.OldNameLeft());
  }
}

}  // namespace
}  // namespace app
