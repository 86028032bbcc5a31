// DOS files over POSIX files. DOS names map to host paths: "X:" selects the drive's host
// directory, "\" (or "/") separates directories, and each name is matched without regard to
// letter case (an exact match first, then the lexically first one that differs only in case).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform::host {

class DosPaths {
 public:
  DosPaths();
  // The host directory that stands for drive letter (A to Z).
  void SetDrive(char letter, std::string host_dir);
  const std::string& Drive(char letter) const;

  // The host path for a DOS name. A name without a drive or a leading separator is relative
  // to the host's current directory; one with a leading separator starts at the current
  // drive's directory (drive C).
  std::string ToHost(std::string_view dos_name) const;

 private:
  std::array<std::string, 26> drives_;
};

// The DOS error number for a failed host operation on host_path.
int DosError(int host_errno, const std::string& host_path);

// The operating-system calls the files go through. Each returns what its POSIX namesake returns
// and sets errno the same way; a test substitutes one that fails on purpose.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int Open(const char* path, int flags, int mode);
  virtual long Read(int fd, void* buf, std::size_t n);
  virtual long Write(int fd, const void* buf, std::size_t n);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  // mkostemp with O_CLOEXEC.
  virtual int MakeTemp(char* path_template);
};

class HostFiles : public Files {
 public:
  // calls: nullptr for the operating system's own.
  explicit HostFiles(const DosPaths& paths, FileCalls* calls = nullptr)
      : paths_(paths), calls_(calls != nullptr ? *calls : own_calls_) {}

  std::unique_ptr<TextReader> TryOpenRead(std::string_view name, LineEnds ends,
                                          int* error) override;
  std::unique_ptr<TextReader> OpenRead(std::string_view name, LineEnds ends) override;
  std::unique_ptr<TextWriter> Rewrite(std::string_view name) override;
  std::unique_ptr<TextWriter> Replace(std::string_view name) override;
  void Erase(std::string_view name) override;

 private:
  const DosPaths& paths_;
  FileCalls own_calls_;
  FileCalls& calls_;
};

// A reader over bytes already in memory; the data ends at its first Ctrl-Z.
std::unique_ptr<TextReader> MakeMemoryReader(std::string data, LineEnds ends);

}  // namespace platform::host
