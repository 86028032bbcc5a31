#include "platform/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/halt.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr char kCtrlZ = 26;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string EntryPath(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A call cut short by a signal ends the run as that signal does, never as a file error.
[[noreturn]] void Fail(int host_errno, const std::string& host_path, std::string_view op,
                       std::string_view dos_name) {
  ThrowIfSignalled();
  run_error(DosError(host_errno, host_path), std::string(op) + " " + std::string(dos_name));
}

// Charges on the door's heap for the data read from a file, taken as it arrives, so a file
// that cannot fit stops with 203 at once instead of growing the process. They are given back
// once the file is read: the door's own heap layout stays what its units make it.
class HeapCharge {
 public:
  explicit HeapCharge(Heap* heap) : heap_(heap) {}
  ~HeapCharge() {
    for (const Heap::Block block : blocks_)
      heap_->Give(block, kBlockBytes);
  }
  HeapCharge(const HeapCharge&) = delete;
  HeapCharge& operator=(const HeapCharge&) = delete;

  // Charges blocks until `total` bytes are covered; 203 when the heap has no room.
  void Cover(std::size_t total) {
    if (heap_ == nullptr) return;
    while (blocks_.size() * kBlockBytes < total) {
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(heap_->Take(kBlockBytes));
    }
  }

  static constexpr std::size_t kBlockBytes = 4096;

 private:
  Heap* heap_;
  std::vector<Heap::Block> blocks_;
};

// Reads to the end. The buffer lives on the host heap: the stack may be small.
bool ReadAll(FileCalls& calls, int fd, HeapCharge& charge, std::string& out) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const long n = calls.Read(fd, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) {
        ThrowIfSignalled();
        continue;
      }
      return false;
    }
    charge.Cover(out.size() + static_cast<std::size_t>(n));
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

bool WriteAll(FileCalls& calls, int fd, std::string_view data) {
  while (!data.empty()) {
    const long n = calls.Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        ThrowIfSignalled();
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class MemoryReader : public TextReader {
 public:
  MemoryReader(std::string data, LineEnds ends) : data_(std::move(data)) {
    const std::size_t z = data_.find(kCtrlZ);
    if (z != std::string::npos) data_.resize(z);
    lf_only_ = ends == LineEnds::DosOrLf && data_.find('\r') == std::string::npos;
  }

  bool Eof() override { return pos_ >= data_.size(); }

  std::string ReadLn(std::size_t capacity) override {
    const char end = lf_only_ ? '\n' : '\r';
    std::size_t stop = data_.find(end, pos_);
    if (stop == std::string::npos) stop = data_.size();
    std::string line = data_.substr(pos_, std::min(stop - pos_, capacity));
    pos_ = stop;
    if (pos_ < data_.size()) {
      ++pos_;  // the line end
      if (!lf_only_ && pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
    }
    return line;
  }

  bool LfOnly() const override { return lf_only_; }
  void Close() override {}

 private:
  std::string data_;
  std::size_t pos_ = 0;
  bool lf_only_ = false;
};

// Writes to a file descriptor; a buffer collects the bytes until Close.
class FdWriter : public TextWriter {
 public:
  FdWriter(FileCalls& calls, int fd, bool owned, std::string host_path, std::string dos_name)
      : calls_(calls),
        fd_(fd),
        owned_(owned),
        host_path_(std::move(host_path)),
        dos_name_(std::move(dos_name)) {}
  ~FdWriter() override {
    if (owned_ && fd_ >= 0) calls_.Close(fd_);
  }

  void Write(std::string_view bytes) override {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) Flush();
  }

  void Close() override {
    Flush();
    if (owned_ && fd_ >= 0) {
      const int fd = fd_;
      fd_ = -1;
      if (calls_.Close(fd) != 0) Fail(errno, host_path_, "CLOSE", dos_name_);
    }
  }

 protected:
  void Flush() {
    if (!WriteAll(calls_, fd_, buffer_)) Fail(errno, host_path_, "WRITE", dos_name_);
    buffer_.clear();
  }

  static constexpr std::size_t kFlushAt = 1 << 16;
  FileCalls& calls_;
  int fd_;
  bool owned_;
  std::string host_path_;
  std::string dos_name_;
  std::string buffer_;
};

// A reader of a locked file keeps the open descriptor that holds the lock.
class HeldReader : public MemoryReader {
 public:
  HeldReader(std::string data, LineEnds ends, FileCalls* calls, int fd)
      : MemoryReader(std::move(data), ends), calls_(calls), fd_(fd) {}
  ~HeldReader() override {
    if (fd_ >= 0) calls_->Close(fd_);
  }
  HeldReader(const HeldReader&) = delete;
  HeldReader& operator=(const HeldReader&) = delete;

 private:
  FileCalls* calls_;
  int fd_;
};

// Waits for an exclusive advisory lock; a signal ends the wait as the signal's exit.
bool LockExclusive(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EINTR) return false;
    ThrowIfSignalled();
  }
}

// Closes a descriptor on the way out unless fd was set to -1 (it was handed on).
struct FdCloser {
  FileCalls& calls;
  int fd;
  ~FdCloser() {
    if (fd >= 0) calls.Close(fd);
  }
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a host path leads for the restore's own files. A symbolic link (or a chain of them) is
// followed only when the door's user may write the file it ends at and every link in the chain
// belongs to the door's user, to root or to that file's owner: the maker of the link could
// have written the file through it. Anything else is EACCES. A path that is no link is itself.
// Returns 0 or the errno; *target is the path at the end of the chain.
int Follow(const std::string& path, std::string* target) {
  std::vector<uid_t> link_owners;
  std::string at = path;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hop == 40) return ELOOP;
    link_owners.push_back(st.st_uid);
    std::vector<char> buf(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return errno;
    const std::string to(buf.data(), static_cast<std::size_t>(n));
    at = (!to.empty() && to[0] == '/') ? to : EntryPath(ParentOf(at), to);
  }
  *target = at;
  if (link_owners.empty()) return 0;
  struct stat st {};
  const bool exists = ::stat(at.c_str(), &st) == 0;
  const uid_t me = ::geteuid();
  for (const uid_t owner : link_owners) {
    if (owner != me && owner != 0 && !(exists && owner == st.st_uid)) return EACCES;
  }
  if (exists && ::faccessat(AT_FDCWD, at.c_str(), W_OK, AT_EACCESS) != 0) return EACCES;
  return 0;
}

// The name of a replacement's temporary file: ".NAME.PID.XXXXXX" beside the file.
std::string TempPrefix(const std::string& base) {
  return "." + base + ".";
}

// Removes the temporary files that runs no longer alive left beside `base` in dir (a run
// killed between creating and renaming one). A file is taken only when its run's process is
// gone and no one holds its lock: a live run locks its temporary file as it creates it.
void RemoveLeftovers(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = TempPrefix(base);
  std::vector<std::string> dead;
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = entry.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.size() - dot - 1 != 6) continue;
    if (rest.find_first_not_of("0123456789") != dot) continue;
    if (dot > 9) continue;
    const long pid = std::stol(rest.substr(0, dot));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    dead.push_back(EntryPath(dir, entry));
  }
  ::closedir(d);
  for (const std::string& path : dead) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// New contents written to a temporary file beside the target; Close puts it in place.
class ReplacementWriter : public FdWriter {
 public:
  ReplacementWriter(FileCalls& calls, int fd, int dir_fd, std::string temp_path,
                    std::string target_path, std::string dos_name)
      : FdWriter(calls, fd, true, target_path, std::move(dos_name)),
        dir_fd_(dir_fd),
        temp_path_(std::move(temp_path)),
        target_path_(std::move(target_path)) {}
  ~ReplacementWriter() override {
    if (!committed_) calls_.Unlink(temp_path_.c_str());
    if (dir_fd_ >= 0) calls_.Close(dir_fd_);
  }
  ReplacementWriter(const ReplacementWriter&) = delete;
  ReplacementWriter& operator=(const ReplacementWriter&) = delete;

  void Close() override {
    Flush();
    if (calls_.Fsync(fd_) != 0) Fail(errno, target_path_, "FLUSH", dos_name_);
    const int fd = fd_;
    fd_ = -1;
    if (calls_.Close(fd) != 0) Fail(errno, target_path_, "CLOSE", dos_name_);
    // What took the file's place meanwhile is looked at again: the rename never goes over
    // anything but a regular file (a device, as root, would be replaced by a plain file).
    struct stat st {};
    if (::lstat(target_path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      Fail(EACCES, target_path_, "RENAME", dos_name_);
    if (calls_.Rename(temp_path_.c_str(), target_path_.c_str()) != 0)
      Fail(errno, target_path_, "RENAME", dos_name_);
    committed_ = true;
    // The rename itself must be durable before anything that relies on it (the old-name file's
    // deletion) happens: a flush that fails is the error stop.
    if (calls_.Fsync(dir_fd_) != 0) Fail(errno, target_path_, "FLUSH", dos_name_);
  }

 private:
  int dir_fd_;
  std::string temp_path_;
  std::string target_path_;
  bool committed_ = false;
};

}  // namespace

int FileCalls::Open(const char* path, int flags, int mode) {
  return ::open(path, flags, mode);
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
int FileCalls::Rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int FileCalls::Unlink(const char* path) {
  return ::unlink(path);
}
int FileCalls::MakeTemp(char* path_template) {
  return ::mkostemp(path_template, O_CLOEXEC);
}

DosPaths::DosPaths() {
  drives_.fill("/");
}

void DosPaths::SetDrive(char letter, std::string host_dir) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  drives_[static_cast<std::size_t>(letter - 'A')] = std::move(host_dir);
}

const std::string& DosPaths::Drive(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return drives_[static_cast<std::size_t>(letter - 'A')];
}

std::string DosPaths::ToHost(std::string_view dos) const {
  char drive = 0;
  if (dos.size() >= 2 && dos[1] == ':' &&
      ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'))) {
    drive = dos[0];
    dos.remove_prefix(2);
  }
  std::string path;
  if (drive != 0 || (!dos.empty() && IsSeparator(dos[0]))) path = Drive(drive != 0 ? drive : 'C');

  std::vector<std::string> parts;
  std::string part;
  for (char c : dos) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);

  for (const std::string& p : parts)
    path = Join(path, Match(path, p));
  if (path.empty()) path = ".";
  return path;
}

std::string DosPaths::Match(const std::string& dir, const std::string& name) const {
  if (name == "." || name == "..") return name;
  const std::string key = EntryPath(dir, Lower(name));
  const auto taken = taken_.find(key);
  if (taken != taken_.end() && Exists(EntryPath(dir, taken->second))) return taken->second;
  std::string best;
  if (Exists(EntryPath(dir, name))) {
    best = name;
  } else if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    const std::string wanted = Lower(name);
    while (dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (Lower(entry) == wanted && (best.empty() || entry < best)) best = entry;
    }
    ::closedir(d);
  }
  if (best.empty()) return name;  // a file about to be created
  taken_[key] = best;
  return best;
}

int DosError(int host_errno, const std::string& host_path) {
  switch (host_errno) {
    case ENOENT: {
      struct stat st {};
      const std::string parent = ParentOf(host_path);
      if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
      return kFileNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EIO:
      return kDiskReadError;
    default:
      return kAccessDenied;
  }
}

std::unique_ptr<TextReader> MakeMemoryReader(std::string data, LineEnds ends) {
  return std::make_unique<MemoryReader>(std::move(data), ends);
}

std::unique_ptr<TextReader> HostFiles::Read(std::string_view name, LineEnds ends, Guard guard,
                                            bool lock, int* error) {
  auto fail = [&](int e, const std::string& path) -> std::unique_ptr<TextReader> {
    ThrowIfSignalled();
    if (error != nullptr) *error = DosError(e, path);
    return nullptr;
  };
  HeapCharge charge(heap_);
  std::string data;
  if (name.empty()) {
    if (!ReadAll(calls_, STDIN_FILENO, charge, data)) return fail(errno, "");
    return std::make_unique<HeldReader>(std::move(data), ends, &calls_, -1);
  }
  const std::string path = paths_.ToHost(name);
  std::string target = path;
  if (guard == Guard::Restore) {
    if (const int e = Follow(path, &target); e != 0) return fail(e, path);
  }
  // Looked at before it is opened, so a device is never opened at all; then the descriptor is
  // checked to be that same regular file.
  struct stat before {};
  if (::stat(target.c_str(), &before) != 0) return fail(errno, path);
  if (!S_ISREG(before.st_mode)) return fail(EACCES, path);
  const int fd = calls_.Open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return fail(errno, path);
  FdCloser open_fd{calls_, fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SameFile(st, before))
    return fail(EACCES, path);
  if (lock) {
    if (!LockExclusive(fd, true)) return fail(errno, path);
    // Another run held the file until it deleted it (or the link to it): the restore it was
    // for is done.
    struct stat now {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0 || ::stat(path.c_str(), &now) != 0 ||
        !SameFile(now, st)) {
      return fail(ENOENT, path);
    }
  }
  if (!ReadAll(calls_, fd, charge, data)) return fail(errno, path);
  if (!lock) {
    open_fd.fd = -1;
    if (calls_.Close(fd) != 0) return fail(errno, path);
    return std::make_unique<HeldReader>(std::move(data), ends, &calls_, -1);
  }
  open_fd.fd = -1;
  return std::make_unique<HeldReader>(std::move(data), ends, &calls_, fd);
}

std::unique_ptr<TextReader> HostFiles::TryOpenRead(std::string_view name, LineEnds ends,
                                                   int* error) {
  return Read(name, ends, Guard::Quiet, false, error);
}

std::unique_ptr<TextReader> HostFiles::OpenRead(std::string_view name, LineEnds ends) {
  int error = 0;
  std::unique_ptr<TextReader> reader = Read(name, ends, Guard::Restore, false, &error);
  if (reader == nullptr) run_error(error, "OPEN " + std::string(name));
  return reader;
}

std::unique_ptr<TextReader> HostFiles::OpenReadLocked(std::string_view name, LineEnds ends) {
  int error = 0;
  std::unique_ptr<TextReader> reader = Read(name, ends, Guard::Restore, true, &error);
  if (reader == nullptr) run_error(error, "OPEN " + std::string(name));
  return reader;
}

std::unique_ptr<TextWriter> HostFiles::Rewrite(std::string_view name) {
  if (name.empty()) return std::make_unique<FdWriter>(calls_, STDOUT_FILENO, false, "", "");
  const std::string path = paths_.ToHost(name);
  const int fd = calls_.Open(
      path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) Fail(errno, path, "REWRITE", name);
  return std::make_unique<FdWriter>(calls_, fd, true, path, std::string(name));
}

std::unique_ptr<TextWriter> HostFiles::Replace(std::string_view name) {
  if (name.empty()) return Rewrite(name);
  const std::string path = paths_.ToHost(name);
  std::string target = path;
  if (const int e = Follow(path, &target); e != 0) Fail(e, path, "REWRITE", name);

  // The file being replaced decides who may replace it and what the new one looks like.
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail(EISDIR, target, "REWRITE", name);
    if (!S_ISREG(st.st_mode)) Fail(EACCES, target, "REWRITE", name);
    // No write permission for anyone is DOS's read-only attribute, which holds for root too.
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      Fail(EACCES, target, "REWRITE", name);
  }

  // The directory is opened first: the rename in it must be flushed before the restore goes
  // on, and a directory that cannot be flushed is found before anything is written.
  const std::string dir = ParentOf(target);
  const int dir_fd = calls_.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) Fail(errno, target, "REWRITE", name);
  FdCloser dir_guard{calls_, dir_fd};

  const std::string base = BaseOf(target);
  RemoveLeftovers(dir, base);
  std::string temp = EntryPath(dir, TempPrefix(base) + std::to_string(::getpid()) + ".XXXXXX");
  const int fd = calls_.MakeTemp(temp.data());
  if (fd < 0) Fail(errno, target, "REWRITE", name);
  dir_guard.fd = -1;
  auto writer =
      std::make_unique<ReplacementWriter>(calls_, fd, dir_fd, temp, target, std::string(name));
  // Marks the file as this live run's (see RemoveLeftovers).
  LockExclusive(fd, false);
  if (exists) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      Fail(EACCES, target, "REWRITE", name);
    }
    if (::fchmod(fd, st.st_mode & 0777) != 0) Fail(errno, target, "REWRITE", name);
  }
  return writer;
}

void HostFiles::Erase(std::string_view name) {
  const std::string path = paths_.ToHost(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(EISDIR, path, "ERASE", name);
  if (calls_.Unlink(path.c_str()) != 0) Fail(errno, path, "ERASE", name);
}

}  // namespace platform::host
