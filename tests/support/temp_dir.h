// A fresh directory below the system's temporary one, for tests that need the real disk.
#pragma once

#include <time.h>

#include <filesystem>
#include <string>

namespace testing_support {

// Removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The host path of a name below the directory.
  std::string Path(const std::string& relative) const { return (path_ / relative).string(); }
  // Writes bytes to a file below the directory, creating directories on the way.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// A whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Sets a file's (or a link's own) modification and access times, seconds after the epoch; a
// failure fails the test.
void SetModifiedTime(const std::filesystem::path& path, time_t when);

// The project's examples/ directory in the source tree.
std::filesystem::path ExamplesDir();
// The bytes of a file below examples/ ("DROP.INI", "drops/DOOR.SYS").
std::string ReadExample(const std::filesystem::path& relative);

}  // namespace testing_support
