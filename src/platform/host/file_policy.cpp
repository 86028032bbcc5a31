#include "platform/host/file_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "platform/host/signals.h"

namespace platform::host {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinkHops = 40;

// The door's user: the effective user it runs as, which it never changes.
uid_t DoorUser() {
  static const uid_t me = ::geteuid();
  return me;
}

// The system's text for an error as the C locale words it, which is what strerror gives the
// door (it never sets the locale's messages): taken straight from the table, without the look
// into the message catalogues strerror makes first, which costs a short run more than the open
// that failed (every file that is not there, a missing DROP.INI say, is a failure).
std::string ErrorText(int error) {
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? std::string(text) : std::string(std::strerror(error));
}

std::string KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  return "not a regular file";
}

bool RefuseNonRegular(const ResolvedPath& r, FileFailure* failure) {
  const int error = S_ISDIR(r.st.st_mode) ? EISDIR : EACCES;
  return Fail(failure, error, r.shown, KindOf(r.st) + ", not a regular file");
}

// Whether no one but the door's user and root can change the directory's entries. Group and
// other write bits cover access lists too: an entry granting write shows in the group bits.
bool PrivateDir(const struct stat& st) {
  const uid_t me = DoorUser();
  return (st.st_uid == me || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The entry opened again, for reading or writing: what was walked to is what is opened, and a
// FIFO or a device never is (the entry was checked first). Where someone else could put
// another entry in its place, through the entry's own descriptor; in a directory only the
// door's user and root can change, and without /proc, by its name in the directory the walk
// opened (the caller checks it is still that file). The first look at /proc costs a new
// process more than all its other file work, so it is saved where it guards nothing.
int Reopen(FileCalls& calls, const ResolvedPath& r, int flags) {
  constexpr int kReopenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (r.dir_private) return calls.OpenAt(r.dir.get(), r.name.c_str(), flags | kReopenFlags, 0);
  const std::string self = "/proc/self/fd/" + std::to_string(r.entry.get());
  int fd = calls.OpenAt(AT_FDCWD, self.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0 && errno == ENOENT)
    fd = calls.OpenAt(r.dir.get(), r.name.c_str(), flags | kReopenFlags, 0);
  return fd;
}

// Opens again and checks the descriptor is the entry's regular file; -1 with *failure.
int ReopenChecked(FileCalls& calls, const ResolvedPath& r, int flags, struct stat* st,
                  FileFailure* failure) {
  OwnedFd fd(calls, Reopen(calls, r, flags));
  if (!fd.valid()) return Fail(failure, errno, r.shown), -1;
  struct stat now {};
  if (calls.Fstat(fd.get(), &now) != 0) return Fail(failure, errno, r.shown), -1;
  if (!S_ISREG(now.st_mode) || !SameFile(now, r.st))
    return Fail(failure, EACCES, r.shown, "it changed while it was opened"), -1;
  if (st != nullptr) *st = now;
  return fd.Release();
}

void IgnoreAlarm(int) {}

// The start of a replacement's temporary file names (".NAME.PID.XXXXXX", beside the file).
std::string TempPrefix(const std::string& base) {
  return "." + base + ".";
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The kernel's random bytes; where it has none to give, the clock and a count (the name is
  // created exclusively, so a guessable one costs only another try).
  static unsigned counter = 0;
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<unsigned long long>(
                       std::chrono::steady_clock::now().time_since_epoch().count()) +
                   ++counter * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  std::string s;
  for (const unsigned char b : bytes)
    s.push_back(kChars[b % (sizeof kChars - 1)]);
  return s;
}

// Removes the temporary files that runs no longer alive left beside `base` (a run killed
// between creating and renaming one). A file is taken only when its run's process is gone and
// no one holds its lock: a live run locks its temporary file as it creates it.
void RemoveLeftovers(FileCalls& calls, int dir_fd, const std::string& base) {
  std::vector<std::string> names;
  if (calls.ListDirectory(dir_fd, &names) != 0) return;
  const std::string prefix = TempPrefix(base);
  for (const std::string& entry : names) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = entry.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.size() - dot - 1 != 6) continue;
    if (rest.find_first_not_of("0123456789") != dot) continue;
    if (dot > 9) continue;
    const long pid = std::stol(rest.substr(0, dot));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    OwnedFd fd(calls, calls.OpenAt(dir_fd, entry.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.valid()) continue;
    struct stat st {
    }, now{};
    if (calls.Fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        calls.Flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        calls.FstatAt(dir_fd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now)) {
      calls.UnlinkAt(dir_fd, entry.c_str(), 0);
    }
  }
}

}  // namespace

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

bool WriteAll(FileCalls& calls, int fd, std::string_view bytes, const std::string& shown,
              FileFailure* failure) {
  while (!bytes.empty()) {
    const long n = calls.Write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR && PendingSignal() == 0) continue;
      return Fail(failure, errno, shown);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Fail(FileFailure* failure, int error, std::string path, std::string reason) {
  failure->step.clear();
  failure->error = error;
  failure->path = std::move(path);
  failure->reason = reason.empty() ? ErrorText(error) : std::move(reason);
  failure->path_missing = false;
  failure->link_refused = false;
  return false;
}

int FileCalls::OpenAt(int dir_fd, const char* path, int flags, int mode) {
  return ::openat(dir_fd, path, flags, mode);
}
long FileCalls::Read(int fd, void* buf, std::size_t n) {
  return ::read(fd, buf, n);
}
long FileCalls::Write(int fd, const void* buf, std::size_t n) {
  return ::write(fd, buf, n);
}
int FileCalls::Fsync(int fd) {
  return ::fsync(fd);
}
int FileCalls::Close(int fd) {
  return ::close(fd);
}
int FileCalls::Fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int FileCalls::FstatAt(int dir_fd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir_fd, name, st, flags);
}
int FileCalls::ReadLink(int link_fd, std::string* target) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlinkat(link_fd, "", buf.data(), buf.size());
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) < buf.size()) {
      target->assign(buf.data(), static_cast<std::size_t>(n));
      return 0;
    }
    if (buf.size() >= (1u << 16)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    buf.resize(buf.size() * 4);
  }
}
int FileCalls::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}
int FileCalls::UnlinkAt(int dir_fd, const char* name, int flags) {
  return ::unlinkat(dir_fd, name, flags);
}
int FileCalls::Fchown(int fd, uid_t uid, gid_t gid) {
  return ::fchown(fd, uid, gid);
}
int FileCalls::Fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
int FileCalls::Flock(int fd, int operation) {
  return ::flock(fd, operation);
}
int FileCalls::ListDirectory(int dir_fd, std::vector<std::string>* names) {
  // The descriptor is one opened for reading and not read yet, so the listing starts at the
  // directory's start without seeking there. A node's directory lists in one read of 4 KiB; a
  // bigger buffer would only spread the run's heap over pages it then has to fault in.
  constexpr std::size_t kBufferBytes = 4 * 1024;
  const std::unique_ptr<char[]> buf(new char[kBufferBytes]);
  names->clear();
  for (;;) {
    const ssize_t n = ::getdents64(dir_fd, buf.get(), kBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 0;
    // Records of the kernel's own layout, each as long as its d_reclen says.
    for (ssize_t at = 0; at < n;) {
      const char* record = buf.get() + at;
      unsigned short length = 0;
      std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
      const std::string_view name(record + offsetof(struct dirent64, d_name));
      if (name != "." && name != "..") names->emplace_back(name);
      if (length == 0) {
        errno = EIO;
        return -1;
      }
      at += length;
    }
  }
}

FileCalls& SystemFileCalls() {
  static FileCalls calls;
  return calls;
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    Reset();
    calls_ = other.calls_;
    fd_ = other.Release();
  }
  return *this;
}

void OwnedFd::Reset() {
  if (fd_ >= 0 && calls_ != nullptr) calls_->Close(fd_);
  fd_ = -1;
}

bool FilePolicy::MayWrite(const struct stat& st) {
  const uid_t me = DoorUser();
  if (me == 0) return true;
  if (st.st_uid == me) return (st.st_mode & S_IWUSR) != 0;
  bool in_group = st.st_gid == ::getegid();
  if (!in_group) {
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0 && ::getgroups(n, groups.data()) == n) {
      for (const gid_t g : groups)
        in_group = in_group || g == st.st_gid;
    }
  }
  return (st.st_mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

int OpenRoot(FileCalls& calls, int flags, struct stat* st) {
  OwnedFd root(calls, calls.OpenAt(AT_FDCWD, "/", flags, 0));
  struct stat self {
  }, parent{};
  if (!root.valid() || calls.Fstat(root.get(), &self) != 0) return -1;
  if (calls.FstatAt(root.get(), "..", &parent, 0) != 0 || !SameFile(self, parent)) {
    OwnedFd own(calls, calls.OpenAt(AT_FDCWD, "/proc/self/root", flags, 0));
    if (own.valid()) {
      if (calls.Fstat(own.get(), &self) != 0) return -1;
      root = std::move(own);
    } else if (errno != ENOENT) {
      return -1;  // without /proc, "/" itself; any other failure is the failure
    }
  }
  if (st != nullptr) *st = self;
  return root.Release();
}

bool FilePolicy::Resolve(const std::string& host_path, bool follow_last, ResolvedPath* out,
                         FileFailure* failure) const {
  int hops = 0;
  return Walk(AT_FDCWD, host_path, "", follow_last, true, &hops, out, failure);
}

bool FilePolicy::Walk(int start_dir, std::string_view path, std::string shown_base,
                      bool follow_last, bool keep, int* hops, ResolvedPath* out,
                      FileFailure* failure) const {
  const bool absolute = !path.empty() && path[0] == '/';
  // What messages show: the host path walked so far.
  std::string shown = absolute ? "/" : std::move(shown_base);

  std::vector<std::string_view> parts;
  parts.reserve(8);
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  if (parts.empty()) parts.push_back(".");

  // The keys of the directories the first n parts lead to are the first ends[n] characters of
  // one string: "/" or "" (the root or the current directory), then "/dev", "/dev/shm".
  std::string keys = absolute ? "/" : "";
  std::vector<std::size_t> ends{keys.size()};
  ends.reserve(parts.size() + 1);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) keys += '/';
    keys += parts[k];
    ends.push_back(keys.size());
  }
  const auto key_of = [&](std::size_t n) { return std::string_view(keys).substr(0, ends[n]); };
  // Takes the directory the first n parts lead to into the kept ones (while there is room) and
  // lends it to the walk.
  const auto kept = [&](std::size_t n, OwnedFd fd, const struct stat& st) {
    if (!keep || kept_dirs_.size() >= kMaxKeptDirs) return fd;
    KeptDir& slot = kept_dirs_[std::string(key_of(n))];
    slot.fd = std::move(fd);
    slot.st = st;
    return OwnedFd::Borrowed(slot.fd.get());
  };
  const auto append = [&shown](std::string_view part) {
    if (!shown.empty() && shown.back() != '/') shown += '/';
    shown += part;
  };

  constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  OwnedFd cur;
  struct stat cur_st {};  // of cur
  std::size_t first = 0;
  if (keep) {
    // The deepest directory on the way that an earlier walk kept.
    for (std::size_t n = parts.size() - 1;; --n) {
      const auto known = kept_dirs_.find(key_of(n));
      if (known != kept_dirs_.end()) {
        cur = OwnedFd::Borrowed(known->second.fd.get());
        cur_st = known->second.st;
        first = n;
        for (std::size_t k = 0; k < n; ++k)
          append(parts[k]);
        break;
      }
      if (n == 0) break;
    }
  }
  if (!cur.valid()) {
    OwnedFd start(calls_, absolute ? OpenRoot(calls_, kDirFlags, &cur_st)
                                   : calls_.OpenAt(start_dir, ".", kDirFlags, 0));
    if (!start.valid()) return Fail(failure, errno, shown.empty() ? "." : shown);
    if (!absolute && calls_.Fstat(start.get(), &cur_st) != 0)
      return Fail(failure, errno, shown.empty() ? "." : shown);
    cur = kept(0, std::move(start), cur_st);
  }

  std::string part;
  for (std::size_t i = first; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    part.assign(parts[i]);
    // shown goes on to the entry; the directory's own is its first dir_shown characters.
    const std::size_t dir_shown = shown.size();
    append(part);
    const std::string& at = shown;
    OwnedFd entry(calls_,
                  calls_.OpenAt(cur.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!entry.valid()) {
      const int error = errno;
      if (error == ENOENT && last) {
        out->dir = std::move(cur);
        out->name = part;
        out->entry = OwnedFd();
        out->st = {};
        out->shown = at;
        out->dir_private = PrivateDir(cur_st);
        return true;
      }
      Fail(failure, error, at);
      failure->path_missing = error == ENOENT || error == ENOTDIR;
      return false;
    }
    struct stat st {};
    if (calls_.Fstat(entry.get(), &st) != 0) return Fail(failure, errno, at);

    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      if (++*hops > kMaxLinkHops) return Fail(failure, ELOOP, at);
      std::string to;
      if (calls_.ReadLink(entry.get(), &to) != 0) return Fail(failure, errno, at);
      ResolvedPath led;
      if (!Walk(cur.get(), to, shown.substr(0, dir_shown), true, false, hops, &led, failure))
        return false;
      const uid_t me = DoorUser();
      const bool exists = led.entry.valid();
      if (st.st_uid != me && st.st_uid != 0 && !(exists && st.st_uid == led.st.st_uid)) {
        Fail(failure, EACCES, at,
             "the link " + at + " -> " + to + " belongs to user " + std::to_string(st.st_uid) +
                 (exists ? ", and what it leads to to user " + std::to_string(led.st.st_uid)
                         : ", and it leads nowhere") +
                 ": a link is followed only when it belongs to the door's user, to root or to "
                 "the owner of what it leads to");
        failure->link_refused = true;
        return false;
      }
      if (last) {
        *out = std::move(led);
        out->through_link = true;
        return true;
      }
      if (!exists) {
        Fail(failure, ENOENT, at);
        failure->path_missing = true;
        return false;
      }
      if (!S_ISDIR(led.st.st_mode)) {
        Fail(failure, ENOTDIR, at);
        failure->path_missing = true;
        return false;
      }
      cur = std::move(led.entry);
      cur_st = led.st;
      keep = false;  // what lies past a link is judged again by every walk
      continue;
    }
    if (last) {
      out->dir = std::move(cur);
      out->name = part;
      out->entry = std::move(entry);
      out->st = st;
      out->shown = at;
      out->through_link = false;
      out->dir_private = PrivateDir(cur_st);
      return true;
    }
    if (!S_ISDIR(st.st_mode)) {
      Fail(failure, ENOTDIR, at);
      failure->path_missing = true;
      return false;
    }
    cur = kept(i + 1, std::move(entry), st);
    cur_st = st;
  }
  return Fail(failure, ENOENT, shown);  // not reached: the last part returns
}

int FilePolicy::OpenRegularForReading(const std::string& host_path, bool writable_if_linked,
                                      struct stat* st, FileFailure* failure) const {
  ResolvedPath r;
  if (!Resolve(host_path, true, &r, failure)) return -1;
  if (!r.entry.valid()) return Fail(failure, ENOENT, r.shown), -1;
  if (!S_ISREG(r.st.st_mode)) return RefuseNonRegular(r, failure), -1;
  if (writable_if_linked && r.through_link && !MayWrite(r.st)) {
    return Fail(failure, EACCES, r.shown,
                "reached through a link, and the door's user may not write it"),
           -1;
  }
  return ReopenChecked(calls_, r, O_RDONLY, st, failure);
}

int FilePolicy::OpenForWriting(const std::string& host_path, int flags, mode_t new_mode,
                               FileFailure* failure) const {
  ResolvedPath r;
  if (!Resolve(host_path, true, &r, failure)) return -1;
  if (r.entry.valid()) {
    if (!S_ISREG(r.st.st_mode)) return RefuseNonRegular(r, failure), -1;
    return ReopenChecked(calls_, r, O_WRONLY | flags, nullptr, failure);
  }
  const int fd = calls_.OpenAt(
      r.dir.get(), r.name.c_str(),
      O_WRONLY | flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
      static_cast<int>(new_mode));
  if (fd < 0) return Fail(failure, errno, r.shown), -1;
  return fd;
}

bool FilePolicy::Erase(const std::string& host_path, FileFailure* failure) const {
  ResolvedPath r;
  if (!Resolve(host_path, false, &r, failure)) return false;
  if (!r.entry.valid()) return Fail(failure, ENOENT, r.shown);
  if (S_ISDIR(r.st.st_mode)) return Fail(failure, EISDIR, r.shown);
  if (calls_.UnlinkAt(r.dir.get(), r.name.c_str(), 0) != 0) return Fail(failure, errno, r.shown);
  return true;
}

int FilePolicy::LockWithin(int fd, int timeout_ms) const {
  // A lock no one holds is taken at once, without setting up the wait.
  if (PendingSignal() != 0) {
    errno = EINTR;
    return -1;
  }
  if (calls_.Flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return -1;
  // The wait is the kernel's own (another process sees it waiting for the lock), cut short by
  // an alarm; a stop signal ends it too.
  struct sigaction alarm {
  }, old{};
  alarm.sa_handler = IgnoreAlarm;
  sigemptyset(&alarm.sa_mask);
  alarm.sa_flags = 0;
  ::sigaction(SIGALRM, &alarm, &old);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int result = -1;
  int error = EWOULDBLOCK;
  for (;;) {
    if (PendingSignal() != 0) {
      error = EINTR;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = calls_.Flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
      result = error == 0 ? 0 : -1;
      break;
    }
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    result = calls_.Flock(fd, LOCK_EX);
    error = errno;
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    if (result == 0 || error != EINTR) break;
  }
  ::sigaction(SIGALRM, &old, nullptr);
  if (result != 0) errno = error;
  return result;
}

Replacement::~Replacement() {
  file_.Reset();
  if (!committed_ && !temp_name_.empty()) calls_.UnlinkAt(dir_.get(), temp_name_.c_str(), 0);
}

bool Replacement::Fail(int error, FileFailure* failure) {
  return platform::host::Fail(failure, error, shown_);
}

std::unique_ptr<Replacement> Replacement::Begin(const FilePolicy& policy,
                                                const std::string& host_path,
                                                FileFailure* failure) {
  FileCalls& calls = policy.calls();
  ResolvedPath r;
  if (!policy.Resolve(host_path, true, &r, failure)) return nullptr;
  const bool exists = r.entry.valid();
  if (exists) {
    if (!S_ISREG(r.st.st_mode)) return RefuseNonRegular(r, failure), nullptr;
    if ((r.st.st_mode & 0222) == 0) {
      return platform::host::Fail(failure, EACCES, r.shown,
                                  "read-only: no one has write permission"),
             nullptr;
    }
    if (!FilePolicy::MayWrite(r.st)) {
      return platform::host::Fail(failure, EACCES, r.shown, "the door's user may not write it"),
             nullptr;
    }
  }
  std::unique_ptr<Replacement> rep(new Replacement(calls));
  rep->shown_ = r.shown;
  rep->name_ = r.name;
  // The directory is opened for reading: the rename in it must be flushed before anything
  // relies on it, and a directory that cannot be flushed is found before anything is written.
  rep->dir_ = OwnedFd(calls, calls.OpenAt(r.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!rep->dir_.valid()) {
    const int error = errno;
    return platform::host::Fail(failure, error, r.shown,
                                "its directory cannot be opened: " + ErrorText(error)),
           nullptr;
  }
  RemoveLeftovers(calls, rep->dir_.get(), r.name);
  const std::string prefix = TempPrefix(r.name) + std::to_string(::getpid()) + ".";
  for (int attempt = 0; !rep->file_.valid(); ++attempt) {
    const std::string temp = prefix + RandomSuffix();
    const int fd = calls.OpenAt(rep->dir_.get(), temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      rep->file_ = OwnedFd(calls, fd);
      rep->temp_name_ = temp;
    } else if (errno != EEXIST || attempt == 100) {
      return rep->Fail(errno, failure), nullptr;
    }
  }
  // Marks the file as this live run's (see RemoveLeftovers).
  calls.Flock(rep->file_.get(), LOCK_EX | LOCK_NB);
  if (exists) {
    struct stat now {};
    if (calls.Fstat(rep->file_.get(), &now) != 0) return rep->Fail(errno, failure), nullptr;
    // A set-group-ID directory gives a new file the directory's group: the old file's group is
    // put back, or the file is not replaced.
    if (now.st_uid != r.st.st_uid || now.st_gid != r.st.st_gid) {
      const uid_t uid = now.st_uid == r.st.st_uid ? static_cast<uid_t>(-1) : r.st.st_uid;
      const gid_t gid = now.st_gid == r.st.st_gid ? static_cast<gid_t>(-1) : r.st.st_gid;
      if (calls.Fchown(rep->file_.get(), uid, gid) != 0) {
        const int error = errno;
        return platform::host::Fail(failure, EACCES, r.shown,
                                    "its owner (user " + std::to_string(r.st.st_uid) + ", group " +
                                        std::to_string(r.st.st_gid) +
                                        ") cannot be kept: the new file would be " + "user " +
                                        std::to_string(now.st_uid) + ", group " +
                                        std::to_string(now.st_gid) + " (" + ErrorText(error) + ")"),
               nullptr;
      }
    }
    if (calls.Fchmod(rep->file_.get(), r.st.st_mode & 0777) != 0)
      return rep->Fail(errno, failure), nullptr;
  }
  return rep;
}

bool Replacement::Write(std::string_view bytes, FileFailure* failure) {
  return WriteAll(calls_, file_.get(), bytes, shown_, failure);
}

bool Replacement::Commit(FileFailure* failure) {
  const auto at = [&](const char* step) {
    failure->step = step;
    return false;
  };
  if (calls_.Fsync(file_.get()) != 0) return Fail(errno, failure), at("FLUSH");
  if (calls_.Close(file_.Release()) != 0) return Fail(errno, failure), at("CLOSE");
  // What took the file's place meanwhile is looked at: the rename never goes over anything but
  // a regular file (a device, as root, would be replaced by a plain file).
  struct stat now {};
  if (calls_.FstatAt(dir_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(now.st_mode)) {
    platform::host::Fail(failure, EACCES, shown_, "it was replaced meanwhile by " + KindOf(now));
    return at("RENAME");
  }
  if (calls_.RenameAt(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0)
    return Fail(errno, failure), at("RENAME");
  committed_ = true;
  // The rename itself must be durable before anything that relies on it happens.
  if (calls_.Fsync(dir_.get()) != 0) return Fail(errno, failure), at("FLUSH");
  return true;
}

}  // namespace platform::host
