// What every Files gives its callers, shown on the host's files over a temporary directory and
// on the in-memory files the door units' tests use, so that the tests' files behave as the
// program's do.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/halt.h"
#include "platform/host/host_files.h"
#include "support/memory_files.h"
#include "support/stop_number.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// One kind of Files with drive C where the test can put bytes and look at them.
class Drive {
 public:
  virtual ~Drive() = default;
  virtual Files& files() = 0;
  virtual void Put(const std::string& name, const std::string& bytes) = 0;
  virtual bool Has(const std::string& name) = 0;
  virtual std::string Bytes(const std::string& name) = 0;
};

// Drive C is a temporary directory here. Put, Has and Bytes go to that directory and not through
// files_, so a test compares what HostFiles reports with what the directory holds.
class HostDrive : public Drive {
 public:
  HostDrive() { paths_.SetDrive('C', dir_.str()); }
  Files& files() override { return files_; }
  void Put(const std::string& name, const std::string& bytes) override { dir_.Write(name, bytes); }
  bool Has(const std::string& name) override { return dir_.Exists(name); }
  std::string Bytes(const std::string& name) override { return dir_.Read(name); }

 private:
  testing_support::TempDir dir_;
  host::DosPaths paths_;
  // Members are built in the order declared, so paths_ has to stay above files_, which is built
  // from it. The constructor's SetDrive runs after both exist.
  host::HostFiles files_{paths_};
};

class MemoryDrive : public Drive {
 public:
  Files& files() override { return files_; }
  void Put(const std::string& name, const std::string& bytes) override { files_.Add(name, bytes); }
  bool Has(const std::string& name) override { return files_.Exists(name); }
  std::string Bytes(const std::string& name) override { return files_.Read(name); }

 private:
  testing_support::MemoryFiles files_;
};

using testing_support::StopNumber;

// The parameter is a function that makes a drive, not a drive, so SetUp gives each test a new one
// and no file carries over from test to test.
class FilesContract : public ::testing::TestWithParam<std::function<std::unique_ptr<Drive>()>> {
 protected:
  void SetUp() override { drive_ = GetParam()(); }
  Files& files() { return drive_->files(); }
  std::unique_ptr<Drive> drive_;
};

TEST_P(FilesContract, AMissingFileFailsQuietlyOrWithTheStopAsAsked) {
  int error = 0;
  EXPECT_EQ(files().TryOpenRead("C:\\MISSING.TXT", LineEnds::Dos, &error), nullptr);
  EXPECT_EQ(error, kFileNotFound);
  EXPECT_EQ(StopNumber([&] { files().OpenRead("C:\\MISSING.TXT", LineEnds::Dos); }), kFileNotFound);
  EXPECT_EQ(StopNumber([&] { files().Erase("C:\\MISSING.TXT"); }), kFileNotFound);
}

TEST_P(FilesContract, NamesIgnoreLetterCase) {
  drive_->Put("DOOR.SYS", "a\r\nb\r\n");
  auto in = files().OpenRead("c:\\door.sys", LineEnds::Dos);
  EXPECT_EQ(in->ReadLn(255), "a");
  EXPECT_EQ(in->ReadLn(255), "b");
  EXPECT_TRUE(in->Eof());
  in->Close();
  // Put in capitals, opened in small letters and erased in a third spelling: all of them have to
  // reach the one file.
  files().Erase("C:\\Door.Sys");
  EXPECT_FALSE(drive_->Has("DOOR.SYS"));
}

TEST_P(FilesContract, AReplacementTakesThePlaceOfTheOldFileOnlyAtClose) {
  drive_->Put("door.sys", "old\r\n");
  {
    auto out = files().Replace("C:\\door.sys");
    out->WriteLn("new");
    EXPECT_EQ(drive_->Bytes("door.sys"), "old\r\n");
    // Dropped without Close, as when an error unwinds: the old file stays.
  }
  EXPECT_EQ(drive_->Bytes("door.sys"), "old\r\n");
  auto out = files().Replace("C:\\door.sys");
  out->WriteLn("new");
  out->Close();
  EXPECT_EQ(drive_->Bytes("door.sys"), "new\r\n");
  // There is no old file under this name: Replace then creates one.
  auto created = files().Replace("C:\\fresh.txt");
  // The second argument takes the place of the CR LF that WriteLn adds by default.
  created->WriteLn("x", "\n");
  created->Close();
  EXPECT_EQ(drive_->Bytes("fresh.txt"), "x\n");
}

TEST_P(FilesContract, ARewriteEmptiesTheFileAtOnce) {
  drive_->Put("log.txt", "before\r\n");
  auto out = files().Rewrite("C:\\log.txt");
  // Unlike with Replace, the old bytes are gone before anything is written or closed.
  EXPECT_EQ(drive_->Bytes("log.txt"), "");
  out->Write("after");
  out->Close();
  EXPECT_EQ(drive_->Bytes("log.txt"), "after");
}

INSTANTIATE_TEST_SUITE_P(
    , FilesContract,
    ::testing::Values([]() -> std::unique_ptr<Drive> { return std::make_unique<HostDrive>(); },
                      []() -> std::unique_ptr<Drive> { return std::make_unique<MemoryDrive>(); }),
    [](const ::testing::TestParamInfo<FilesContract::ParamType>& kind) {
      // The index follows the order of the functions in Values above, so reordering those means
      // changing this line too, or the results carry the wrong names.
      return kind.index == 0 ? std::string("HostFiles") : std::string("MemoryFiles");
    });

}  // namespace
}  // namespace platform
