// DOS files over POSIX files. DOS names map to host paths: "X:" selects the drive's host
// directory, "\" (or "/") separates directories, ".." at a drive's root stays at the root, and
// each name is matched without regard to letter case. Where several host files answer to one
// DOS name (door.sys and DOOR.SYS), the most recently modified one is taken (on a tie, an exact
// match first, then the lexically first), and one note names them all. Once a run has taken a
// host file for a DOS name, every later use of that name, in any spelling, takes the same
// file: the start-up reads DOOR.SYS and the restore writes door.sys, and they must be one file.
//
// Every file is reached through the file policy (file_policy.h): walked to one component at a
// time, links judged by their owners, only regular files read or replaced, nothing that can
// block opened. What is read is charged to the door's heap as it arrives, so a file too big for
// the door stops with 203 at once; the charge ends when the file has been read.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/halt.h"
#include "platform/heap.h"
#include "platform/host/file_policy.h"

namespace platform::host {

class DosPaths {
 public:
  // calls: nullptr for the operating system's own.
  explicit DosPaths(FileCalls* calls = nullptr);
  // The host directory that stands for drive letter (A to Z).
  void SetDrive(char letter, std::string host_dir);
  const std::string& Drive(char letter) const;

  // How much of a name's mapping ToHost looks at in the host's directories.
  enum class Lookup {
    // Every component: a directory on the way not yet taken is taken as spelled where it is
    // there so, and matched among its parent's entries where not; a file taken before is
    // taken again only where it is still there.
    Checked,
    // The last component only: a directory on the way not yet taken is taken as spelled
    // without a look, for a caller that walks to it anyway and asks again (Checked) when it
    // is not there.
    FileChecked,
    // Neither: a file taken before is taken again without a look as well.
    Assumed,
  };

  // The host path for a DOS name. A name without a drive or a leading separator is relative
  // to the host's current directory; one with a leading separator starts at the current
  // drive's directory (drive C). *assumed (when given) says whether the path rests on a
  // choice made without a look (see Lookup).
  std::string ToHost(std::string_view dos_name, Lookup lookup = Lookup::Checked,
                     bool* assumed = nullptr) const;

  // What the mapping found worth a line in the log since the last call (several host files
  // for one DOS name), each once.
  std::vector<std::string> TakeNotes() const;

 private:
  // The entry of host directory dir that DOS name part stands for; last: part is the name's
  // last component (a file, or the directory itself), not a directory on the way.
  // The view is of the run's choice (or of part itself), valid until the next choice is made.
  std::string_view Match(const std::string& dir, std::string_view part, bool last, Lookup lookup,
                         bool* assumed) const;

  struct Taken {
    std::string entry;
    bool looked_at = false;  // found in the host's directory, not taken as spelled unseen
  };
  std::array<std::string, 26> drives_;
  // The entry already taken for each directory and DOS name (lower case): "dir/name" -> entry.
  mutable std::map<std::string, Taken> taken_;
  mutable std::vector<std::string> notes_;
  FileCalls& calls_;
};

// The DOS error number for a failed host operation; path_missing: a directory on the way was
// not there.
int DosError(int host_errno, bool path_missing);

// How long a restore waits for another process's lock on the old-name file before it gives up,
// and the exit code it then ends with (nothing changed: the node is busy, try again).
inline constexpr int kLockWaitMs = 5000;
inline constexpr int kLockTimeoutExit = 75;

// A run-time error stop this object raised, for the log: the host path it was about and why.
struct FileStop {
  int number = 0;
  std::string place;
  std::string path;
  std::string reason;
};

// Files for the door. Every file, the start-up's quiet reads included, follows a link only by
// the link rule; one the start-up may not follow reads as absent and leaves a note. The
// restore's own files (OpenRead, OpenReadLocked, Replace) are guarded further:
// - a file reached through a link must be one the door's user may write;
// - a replacement keeps the old file's owner, group and permission bits, never set-user-ID,
//   set-group-ID or sticky; when the owner cannot be kept, or the door's user may not write the
//   file, or it has no write permission at all (DOS's read-only attribute), it is access
//   denied and nothing changes;
// - the replacement's temporary file carries the process id of its run, and a later
//   replacement in that directory removes those of runs no longer alive;
// - the old-name file's lock is waited for kLockWaitMs at most; then the run ends with a note
//   and kLockTimeoutExit, nothing changed.
class HostFiles : public Files {
 public:
  // calls: nullptr for the operating system's own. heap: what reading is charged to; nullptr
  // for no limit.
  explicit HostFiles(const DosPaths& paths, FileCalls* calls = nullptr, Heap* heap = nullptr)
      : paths_(paths),
        calls_(calls != nullptr ? *calls : SystemFileCalls()),
        policy_(calls_),
        heap_(heap) {}

  // Where the notes go ("halcyone: " lines for the log): a link the start-up would not follow,
  // several host files for one DOS name, a lock waited for too long. Each text once.
  void SetNotes(std::function<void(const std::string&)> notes) { notes_ = std::move(notes); }

  // The last run-time error stop this object raised; the stop itself carries "PATH: REASON"
  // as its reason, for the log.
  const std::optional<FileStop>& last_stop() const { return last_stop_; }

  std::unique_ptr<TextReader> TryOpenRead(std::string_view name, LineEnds ends,
                                          int* error) override;
  std::unique_ptr<TextReader> OpenRead(std::string_view name, LineEnds ends) override;
  std::unique_ptr<TextReader> OpenReadLocked(std::string_view name, LineEnds ends) override;
  std::unique_ptr<TextWriter> Rewrite(std::string_view name) override;
  std::unique_ptr<TextWriter> Replace(std::string_view name) override;
  void Erase(std::string_view name) override;

 private:
  enum class Guard { Quiet, Restore };
  // Opens and reads a file; *error receives the DOS error and nullptr is returned on failure,
  // with *failure (when given) saying why. With lock, the file stays open under an exclusive
  // advisory lock until the reader goes.
  std::unique_ptr<TextReader> Read(std::string_view name, LineEnds ends, Guard guard, bool lock,
                                   int* error, FileFailure* failure);

  // The host path for name, with notes; see DosPaths::ToHost.
  std::string Host(std::string_view name, DosPaths::Lookup lookup, bool* assumed);
  // What attempt makes on the host path for name, which it finds in *path. Where that path
  // rested on a choice made without a look and attempt found nothing there (its failure says
  // ENOENT or ENOTDIR), attempt is made once more on the path with every choice looked at,
  // when that is another.
  template <typename Attempt>
  auto OnHostPath(std::string_view name, DosPaths::Lookup lookup, const FileFailure& failure,
                  std::string* path, Attempt attempt);
  void Note(const std::string& text);
  [[noreturn]] void Stop(const FileFailure& failure, std::string_view op, std::string_view name);

  const DosPaths& paths_;
  FileCalls& calls_;
  FilePolicy policy_;
  Heap* heap_;
  std::function<void(const std::string&)> notes_;
  std::set<std::string> noted_;
  std::optional<FileStop> last_stop_;
};

// A reader over bytes already in memory; the data ends at its first Ctrl-Z.
std::unique_ptr<TextReader> MakeMemoryReader(std::string data, LineEnds ends);

}  // namespace platform::host
