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

class HostFiles : public Files {
 public:
  explicit HostFiles(const DosPaths& paths) : paths_(paths) {}

  std::unique_ptr<TextReader> TryOpenRead(std::string_view name, LineEnds ends,
                                          int* error) override;
  std::unique_ptr<TextReader> OpenRead(std::string_view name, LineEnds ends) override;
  std::unique_ptr<TextWriter> Rewrite(std::string_view name) override;
  std::unique_ptr<TextWriter> Replace(std::string_view name) override;
  void Erase(std::string_view name) override;

 private:
  const DosPaths& paths_;
};

// A reader over bytes already in memory; the data ends at its first Ctrl-Z.
std::unique_ptr<TextReader> MakeMemoryReader(std::string data, LineEnds ends);

}  // namespace platform::host
