/*
 * Gives a test its own directory on disk and reads and writes whole files in binary mode, so line
 * ends and control bytes survive unchanged. Reads inside the directory and from the examples share
 * one reader, which reports no error for a missing file.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halcyone-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadFile(path_ / relative);
}

bool TempDir::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ / relative);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void SetModifiedTime(const std::filesystem::path& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  // Without the nofollow flag a link's target would be changed instead. EXPECT records the failure
  // and lets the test continue.
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::filesystem::path ExamplesDir() {
  return std::filesystem::path(HALCYONE_SOURCE_DIR) / "examples";
}

std::string ReadExample(const std::filesystem::path& relative) {
  return ReadFile(ExamplesDir() / relative);
}

}  // namespace testing_support
