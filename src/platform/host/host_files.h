// DOS files over POSIX files. DOS names map to host paths: "X:" selects the drive's host
// directory, "\" (or "/") separates directories, and each name is matched without regard to
// letter case (an exact match first, then the lexically first one that differs only in case).
// Once a run has taken a host file for a DOS name, every later use of that name, in any
// spelling, takes the same file: the start-up reads DOOR.SYS and the restore writes door.sys,
// and with both present on the host they must be one file.
//
// Only regular files are read or replaced, and every open is one that cannot block (a FIFO or
// a device is refused with access denied). What is read is charged to the door's heap as it
// arrives, so a file too big for the door stops with 203 at once; the charge ends when the
// file has been read.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/heap.h"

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
  // The entry of host directory dir that DOS name part stands for.
  std::string Match(const std::string& dir, const std::string& part) const;

  std::array<std::string, 26> drives_;
  // The entry already taken for each directory and DOS name (lower case): "dir/name" -> entry.
  mutable std::map<std::string, std::string> taken_;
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

// Files for the door. The restore's own files (OpenRead, OpenReadLocked, Replace) are
// guarded further than the start-up's quiet reads:
// - a symbolic link is followed only to a file that the door's user may write and that the
//   link's owner could have written too (the owner is the door's user, root or the file's
//   owner); any other link is access denied, so a link planted in a node directory can neither
//   copy a private file into it nor make the door rewrite a file elsewhere;
// - a replacement keeps the old file's owner, group and permission bits, never set-user-ID,
//   set-group-ID or sticky; when the owner cannot be kept, or the door's user may not write the
//   file, or it has no write permission at all (DOS's read-only attribute), it is access
//   denied and nothing changes;
// - the replacement's temporary file carries the process id of its run, and a later
//   replacement in that directory removes those of runs no longer alive.
class HostFiles : public Files {
 public:
  // calls: nullptr for the operating system's own. heap: what reading is charged to; nullptr
  // for no limit.
  explicit HostFiles(const DosPaths& paths, FileCalls* calls = nullptr, Heap* heap = nullptr)
      : paths_(paths), calls_(calls != nullptr ? *calls : own_calls_), heap_(heap) {}

  std::unique_ptr<TextReader> TryOpenRead(std::string_view name, LineEnds ends,
                                          int* error) override;
  std::unique_ptr<TextReader> OpenRead(std::string_view name, LineEnds ends) override;
  std::unique_ptr<TextReader> OpenReadLocked(std::string_view name, LineEnds ends) override;
  std::unique_ptr<TextWriter> Rewrite(std::string_view name) override;
  std::unique_ptr<TextWriter> Replace(std::string_view name) override;
  void Erase(std::string_view name) override;

 private:
  enum class Guard { Quiet, Restore };
  // Opens and reads a file; *error receives the DOS error and nullptr is returned on failure.
  // With lock, the file stays open under an exclusive advisory lock until the reader goes.
  std::unique_ptr<TextReader> Read(std::string_view name, LineEnds ends, Guard guard, bool lock,
                                   int* error);

  const DosPaths& paths_;
  FileCalls own_calls_;
  FileCalls& calls_;
  Heap* heap_;
};

// A reader over bytes already in memory; the data ends at its first Ctrl-Z.
std::unique_ptr<TextReader> MakeMemoryReader(std::string data, LineEnds ends);

}  // namespace platform::host
