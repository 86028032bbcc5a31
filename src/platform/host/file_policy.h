// How the door reaches a host file, and what it refuses on the way. A path is resolved one
// component at a time from directory descriptors, every entry opened without following it; a
// symbolic link is read from its own descriptor and followed only when its owner passes the
// rule below, and every later step (reading, the temporary file, the owner calls, the rename,
// the deletion) is done on what the walk opened. Nothing is looked up by name a second time to
// be used, so a link swapped while the door works changes nothing it does.
//
// The link rule: a link is followed only when it belongs to the door's user, to root, or to
// the owner of what it leads to (the file, or the directory for a link in the middle of a
// path): whoever made it could have reached that themselves. A link that ends nowhere may only
// be followed when it belongs to the door's user or to root.
//
// Every system call on a file goes through FileCalls, so a test can make any one of them fail
// or look at what was asked.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// The operating-system calls on files. Each returns what its POSIX namesake returns and sets
// errno the same way; a test substitutes one that fails on purpose.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int OpenAt(int dir_fd, const char* path, int flags, int mode);
  virtual long Read(int fd, void* buf, std::size_t n);
  virtual long Write(int fd, const void* buf, std::size_t n);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Fstat(int fd, struct stat* st);
  // fstatat: flags AT_SYMLINK_NOFOLLOW or 0.
  virtual int FstatAt(int dir_fd, const char* name, struct stat* st, int flags);
  // readlinkat on a descriptor of the link itself (opened O_PATH | O_NOFOLLOW).
  virtual int ReadLink(int link_fd, std::string* target);
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to);
  virtual int UnlinkAt(int dir_fd, const char* name, int flags);
  virtual int Fchown(int fd, uid_t uid, gid_t gid);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Flock(int fd, int operation);
  // The names in a directory (all of them), "." and ".." left out; dir_fd is one opened for
  // reading and not read yet.
  virtual int ListDirectory(int dir_fd, std::vector<std::string>* names);
};

// The operating system's own calls, for code that is given none.
FileCalls& SystemFileCalls();

// A descriptor closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  OwnedFd(FileCalls& calls, int fd) : calls_(&calls), fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : calls_(other.calls_), fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  // A descriptor that something else owns and closes, lent for as long as that one lives.
  static OwnedFd Borrowed(int fd) {
    OwnedFd borrowed;
    borrowed.fd_ = fd;
    return borrowed;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  FileCalls* calls_ = nullptr;
  int fd_ = -1;
};

// Why a file could not be used: the system's error number, the host path it was about, and the
// reason in words (the system's error text, or the rule that refused).
struct FileFailure {
  int error = 0;
  std::string path;
  std::string reason;
  // The failure was a missing directory on the way (DOS's "path not found").
  bool path_missing = false;
  // A link was refused by the link rule.
  bool link_refused = false;
  // The step of a replacement's commit that failed (FLUSH, CLOSE, RENAME); empty before it.
  std::string step;
};

// Sets *failure to error at path, with the reason given or else the system's error text, and
// nothing else; false, for the caller to return.
bool Fail(FileFailure* failure, int error, std::string path, std::string reason = "");

// Whether two stat results are of the same file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of bytes to fd, again after an interruption unless a signal is pending; false with
// *failure about shown when a write fails.
bool WriteAll(FileCalls& calls, int fd, std::string_view bytes, const std::string& shown,
              FileFailure* failure);

// dir and name joined by one "/" (name alone when dir is empty).
std::string JoinPath(const std::string& dir, std::string_view name);

// Where a path led: the entry `name` in the directory `dir`, and the entry itself when it
// exists. Both descriptors are O_PATH ones: they name, they do not read. `dir` may be one the
// policy keeps (see FilePolicy), valid as long as the policy is.
struct ResolvedPath {
  OwnedFd dir;
  std::string name;
  OwnedFd entry;  // not valid when there is no such entry
  struct stat st {};
  std::string shown;  // the host path of the entry, for messages
  bool through_link = false;
  // No one but the door's user and root can change `dir`'s entries (it is theirs, and neither
  // its group nor others may write it): what the walk found there stays what it is.
  bool dir_private = false;
};

// The root directory, with flags for openat: "/" when it is its own parent, as the root is. A
// user-mode emulator that maps absolute names into a tree of the target's libraries (qemu-user
// with -L, as the cross builds' tests run) maps "/" there too, and a walk from it would find
// none of the host's directories: then /proc/self/root, the process's own root on any system.
// st, when given, receives what was opened.
int OpenRoot(FileCalls& calls, int flags, struct stat* st = nullptr);

// The directories a walk passes through are kept open for the policy's life, keyed by the
// path that led to them, and a later walk along the same path starts from the deepest one it
// already holds: a run walks to the node directory for every file it touches there, and the
// descriptors it keeps are the ones it opened and checked the first time, never the names
// looked up again. Only directories reached through directories are kept: a link on the way
// is read and judged again by every walk. The door renames and deletes files only, never a
// directory, so nothing it does makes one of them stale.
class FilePolicy {
 public:
  explicit FilePolicy(FileCalls& calls) : calls_(calls) {}
  FilePolicy(const FilePolicy&) = delete;
  FilePolicy& operator=(const FilePolicy&) = delete;

  FileCalls& calls() const { return calls_; }

  // Resolves host_path. A link as the last component is followed (by the rule) when
  // follow_last, else it is the entry itself. False with *failure.
  bool Resolve(const std::string& host_path, bool follow_last, ResolvedPath* out,
               FileFailure* failure) const;

  // Opens a regular file for reading without ever opening anything else (a FIFO or a device
  // is refused before it is opened, and where anyone but the door's user and root could put
  // one in the file's place meanwhile, the file is opened through the descriptor that was
  // checked). With writable_if_linked, a file reached through a link must be one the door's
  // user may write. *st receives what was opened. -1 with *failure.
  int OpenRegularForReading(const std::string& host_path, bool writable_if_linked, struct stat* st,
                            FileFailure* failure) const;

  // Opens a regular file for writing: flags O_APPEND or O_TRUNC. A missing file is created
  // with new_mode (O_APPEND: a capture file, without group or other access).
  int OpenForWriting(const std::string& host_path, int flags, mode_t new_mode,
                     FileFailure* failure) const;

  // Deletes the entry host_path names (a link itself, not what it leads to); never a directory.
  bool Erase(const std::string& host_path, FileFailure* failure) const;

  // Whether the door's user may write a file with this owner, group and mode.
  static bool MayWrite(const struct stat& st);

  // Waits at most timeout_ms for an exclusive advisory lock on fd. 0; or -1 with errno
  // EWOULDBLOCK when the time ran out, EINTR when a stop signal came, or the lock's error.
  int LockWithin(int fd, int timeout_ms) const;

 private:
  // keep: the walk starts at the root or the current directory, and keeps the directories it
  // passes through until a link.
  bool Walk(int start_dir, std::string_view path, std::string shown_base, bool follow_last,
            bool keep, int* hops, ResolvedPath* out, FileFailure* failure) const;

  // At most this many directories are kept.
  static constexpr std::size_t kMaxKeptDirs = 16;

  FileCalls& calls_;
  struct KeptDir {
    OwnedFd fd;
    struct stat st {};
  };
  // "/" and "" (the root and the current directory), then "/dev/shm", "node/sub": each path as
  // its components were walked.
  mutable std::map<std::string, KeptDir, std::less<>> kept_dirs_;
};

// New contents for a regular file, written to a temporary file in the target's own directory
// and put in its place by Commit. The new file keeps the old one's owner, group and permission
// bits (never set-user-ID, set-group-ID or sticky); a new file has no group or other access.
// Destroyed without Commit, the temporary file goes and the old file is untouched.
class Replacement {
 public:
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // nullptr with *failure when the replacement cannot begin.
  // The old file must be one the door's user may write, and one with some write permission (no
  // write permission for anyone is DOS's read-only attribute, which holds for root too).
  static std::unique_ptr<Replacement> Begin(const FilePolicy& policy, const std::string& host_path,
                                            FileFailure* failure);

  bool Write(std::string_view bytes, FileFailure* failure);
  // Flushes the new file, renames it over the old one and flushes the directory.
  bool Commit(FileFailure* failure);

  const std::string& shown() const { return shown_; }

 private:
  Replacement(FileCalls& calls) : calls_(calls) {}
  bool Fail(int error, FileFailure* failure);

  FileCalls& calls_;
  OwnedFd dir_;  // opened for reading: the rename in it is flushed
  OwnedFd file_;
  std::string temp_name_;
  std::string name_;
  std::string shown_;
  bool committed_ = false;
};

}  // namespace platform::host
