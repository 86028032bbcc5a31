#include "main/ansi_preview.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/ansi_corpus.h"
#include "support/temp_dir.h"

namespace app {
namespace {

std::string Sauce(unsigned char comments) {
  std::string record = "SAUCE00";
  record.resize(128, ' ');
  record[104] = static_cast<char>(comments);
  return record;
}

std::string Comments(int lines) {
  return "COMNT" + std::string(static_cast<std::size_t>(lines) * 64, 'c');
}

struct Case {
  const char* what;
  std::string file;
  std::string shown;
};

std::vector<Case> Cases() {
  const std::string art = "\x1B[1;31mHello\r\n";
  std::string sauce_with_sub = Sauce(0);
  sauce_with_sub[96] = '\x1A';  // a field of the record (its width, 26) that is a SUB byte
  const std::string big(3 * kMaxSauceBlock + 17, 'x');
  return {
      {"plain text", art, art},
      {"empty", "", ""},
      {"text ended by SUB", "hi\x1A", "hi"},
      {"text after the SUB is not shown", art + "\x1A" + "more", art},
      {"two SUBs before the record", art + "\x1A\x1A" + Sauce(0), art},
      {"SUB and record", art + "\x1A" + Sauce(0), art},
      {"record without SUB", art + Sauce(0), art},
      {"comments and record", art + "\x1A" + Comments(2) + Sauce(2), art},
      {"comments and record without SUB", art + Comments(2) + Sauce(2), art},
      {"a count that does not match removes only the record", art + Sauce(3), art},
      {"a SUB inside the record, none before it", art + sauce_with_sub, art},
      {"255 comment lines", art + Comments(255) + Sauce(255), art},
      {"too short to hold a record", "SAUCE00", "SAUCE00"},
      {"a record not at the end is text", art + Sauce(0) + "x", art + Sauce(0) + "x"},
      {"large text and record", big + "\x1A" + Comments(1) + Sauce(1), big},
      {"large text, SUB far before the end", big + "\x1A" + big + Sauce(0), big},
      {"SUB first", "\x1A" + big, ""},
  };
}

TEST(ShownText, EndsAtTheFirstSubAndNeverShowsTheSauceRecord) {
  for (const Case& c : Cases())
    EXPECT_EQ(ShownText(c.file), c.shown) << c.what;
}

std::string ReadAll(ArtReader& reader, bool* ok) {
  std::string out;
  std::string_view piece;
  while ((*ok = reader.Next(&piece)) && !piece.empty())
    out += piece;
  return out;
}

// From a file and from a pipe (written by another thread, so the pipe's own buffer does not
// limit the size), with blocks of every kind of size against the metadata block's length.
TEST(ArtReader, GivesTheShownTextInBlocksFromFilesAndPipes) {
  // The reader may close the pipe before the writer is done: the write then fails, and must
  // not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  const testing_support::TempDir dir;
  const std::string path = dir.Path("art_reader_test.ans");
  for (const Case& c : Cases()) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{128},
                                    std::size_t{4096}, ArtReader::kDefaultBlock}) {
      if (block == 1 && c.file.size() > 20000) continue;  // byte by byte only on the small ones
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      {
        std::ofstream(path, std::ios::binary) << c.file;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ArtReader reader(fd, block);
        bool ok = false;
        EXPECT_EQ(ReadAll(reader, &ok), c.shown);
        EXPECT_TRUE(ok);
        ::close(fd);
      }
      {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
          std::string_view rest = c.file;
          while (!rest.empty()) {
            const ssize_t n = ::write(fds[1], rest.data(), rest.size());
            if (n <= 0) break;  // the reader has stopped reading and closed its end
            rest.remove_prefix(static_cast<std::size_t>(n));
          }
          ::close(fds[1]);
        });
        ArtReader reader(fds[0], block);
        bool ok = false;
        const std::string got = ReadAll(reader, &ok);
        ::close(fds[0]);
        writer.join();
        EXPECT_EQ(got, c.shown);
        EXPECT_TRUE(ok);
      }
    }
  }
}

TEST(ArtReader, StopsReadingSoonAfterTheSubAndHoldsABoundedBuffer) {
  const testing_support::TempDir dir;
  const std::string path = dir.Path("art_reader_stop.ans");
  const std::string head(1000, 'a');
  std::ofstream(path, std::ios::binary) << head << '\x1A' << std::string(8 << 20, 'z');
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ArtReader reader(fd, 4096);
  bool ok = false;
  EXPECT_EQ(ReadAll(reader, &ok), head);
  EXPECT_TRUE(ok);
  // What was read past the SUB is at most the metadata block's length and one block more.
  EXPECT_LE(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(head.size() + kMaxSauceBlock + 4096 + 1));
  ::close(fd);
}

TEST(ArtReader, AReadErrorIsReported) {
  const testing_support::TempDir dir;
  const int fd = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ArtReader reader(fd);
  std::string_view piece;
  EXPECT_FALSE(reader.Next(&piece));
  EXPECT_EQ(errno, EISDIR);
  ::close(fd);
}

// Every corpus file: what the reader gives has no SUB and no part of the record, and is what
// the whole file's text is.
TEST(ArtReader, OnTheCorpus) {
  const std::vector<std::filesystem::path> paths = testing_support::AnsiCorpusFiles();
  if (paths.empty()) GTEST_SKIP() << "no corpus beside the tree";
  int files = 0;
  for (const auto& path : paths) {
    const std::string file = testing_support::ReadFile(path);
    SCOPED_TRACE(path.filename().string());
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ArtReader reader(fd, 1000);
    bool ok = false;
    const std::string shown = ReadAll(reader, &ok);
    ::close(fd);
    EXPECT_TRUE(ok);
    EXPECT_EQ(shown, ShownText(file));
    EXPECT_EQ(shown.find('\x1A'), std::string::npos);
    EXPECT_EQ(shown.find("SAUCE00"), std::string::npos);
    EXPECT_EQ(shown, file.substr(0, std::min(file.find('\x1A'), SauceStart(file))));
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace app
