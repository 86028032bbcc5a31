#include "platform/host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/halt.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr char kCtrlZ = 26;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Whether name is `lower` (in lower case already) but for the letter case of A-Z.
bool SameLetters(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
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

// Reads to the end, straight into out, a chunk at a time: one as long as what fstat said the
// file holds (and one byte more, to see the end in the same call), at most 64 KiB, so what is
// read ahead of its charge is one chunk at most.
bool ReadAll(FileCalls& calls, int fd, off_t size, HeapCharge& charge, std::string& out) {
  constexpr std::size_t kMaxChunk = 1 << 16;
  const std::size_t chunk = size >= 0 && static_cast<std::size_t>(size) < kMaxChunk
                                ? static_cast<std::size_t>(size) + 1
                                : kMaxChunk;
  for (;;) {
    const std::size_t had = out.size();
    out.resize(had + chunk);
    const long n = calls.Read(fd, out.data() + had, chunk);
    out.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) {
        ThrowIfSignalled();
        continue;
      }
      return false;
    }
    charge.Cover(out.size());
  }
}

class MemoryReader : public TextReader {
 public:
  MemoryReader(std::string data, LineEnds ends) : data_(std::move(data)) {
    const std::size_t z = data_.find(kCtrlZ);
    if (z != std::string::npos) data_.resize(z);
    lf_only_ = ends == LineEnds::DosOrLf && data_.find('\r') == std::string::npos;
  }

  bool Eof() override { return pos_ >= data_.size(); }

  void ReadLnInto(std::string* line, std::size_t capacity) override {
    const char end = lf_only_ ? '\n' : '\r';
    std::size_t stop = data_.find(end, pos_);
    if (stop == std::string::npos) stop = data_.size();
    line->assign(data_, pos_, std::min(stop - pos_, capacity));
    pos_ = stop;
    if (pos_ < data_.size()) {
      ++pos_;  // the line end
      if (!lf_only_ && pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
    }
  }

  bool LfOnly() const override { return lf_only_; }
  void Close() override {}

 private:
  std::string data_;
  std::size_t pos_ = 0;
  bool lf_only_ = false;
};

// Writes to standard output; a buffer collects the bytes until Close.
class StdoutWriter : public TextWriter {
 public:
  explicit StdoutWriter(FileCalls& calls) : calls_(calls) {}
  void Write(std::string_view bytes) override {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Close() override { Flush(); }

 private:
  void Flush() {
    FileFailure failure;
    if (!WriteAll(calls_, STDOUT_FILENO, buffer_, "standard output", &failure)) {
      ThrowIfSignalled();
      run_error(DosError(failure.error, false), "WRITE ");
    }
    buffer_.clear();
  }

  static constexpr std::size_t kFlushAt = 1 << 16;
  FileCalls& calls_;
  std::string buffer_;
};

// A file written in place (Rewrite), or new contents written beside it (Replace); a buffer
// collects the bytes, and each failure is the stop, through the files' own Stop.
class PolicyWriter : public TextWriter {
 public:
  using StopFn = std::function<void(const FileFailure&, std::string_view op)>;
  PolicyWriter(FileCalls& calls, OwnedFd fd, std::unique_ptr<Replacement> replacement,
               std::string shown, StopFn stop)
      : calls_(calls),
        fd_(std::move(fd)),
        replacement_(std::move(replacement)),
        shown_(std::move(shown)),
        stop_(std::move(stop)) {}

  void Write(std::string_view bytes) override {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) Flush();
  }

  void Close() override {
    Flush();
    FileFailure failure;
    if (replacement_) {
      if (!replacement_->Commit(&failure)) stop_(failure, failure.step);
      return;
    }
    if (fd_.valid() && calls_.Close(fd_.Release()) != 0) {
      Fail(&failure, errno, shown_);
      stop_(failure, "CLOSE");
    }
  }

 private:
  void Flush() {
    FileFailure failure;
    if (replacement_) {
      if (!replacement_->Write(buffer_, &failure)) stop_(failure, "WRITE");
    } else if (!WriteAll(calls_, fd_.get(), buffer_, shown_, &failure)) {
      stop_(failure, "WRITE");
    }
    buffer_.clear();
  }

  static constexpr std::size_t kFlushAt = 1 << 16;
  FileCalls& calls_;
  OwnedFd fd_;
  std::unique_ptr<Replacement> replacement_;
  std::string shown_;
  StopFn stop_;
  std::string buffer_;
};

// A reader of a locked file keeps the open descriptor that holds the lock.
class HeldReader : public MemoryReader {
 public:
  HeldReader(std::string data, LineEnds ends, OwnedFd fd)
      : MemoryReader(std::move(data), ends), fd_(std::move(fd)) {}

 private:
  OwnedFd fd_;
};

}  // namespace

DosPaths::DosPaths(FileCalls* calls) : calls_(calls != nullptr ? *calls : SystemFileCalls()) {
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

std::string DosPaths::ToHost(std::string_view dos, Lookup lookup, bool* assumed) const {
  bool unseen = false;
  char drive = 0;
  if (dos.size() >= 2 && dos[1] == ':' &&
      ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'))) {
    drive = dos[0];
    dos.remove_prefix(2);
  }
  const bool rooted = drive != 0 || (!dos.empty() && IsSeparator(dos[0]));

  std::vector<std::string_view> parts;
  parts.reserve(8);
  while (!dos.empty()) {
    std::size_t end = 0;
    while (end < dos.size() && !IsSeparator(dos[end]))
      ++end;
    if (end > 0) parts.push_back(dos.substr(0, end));
    dos.remove_prefix(end < dos.size() ? end + 1 : end);
  }

  // The host entries below the drive's directory. As DOS does, ".." at a drive's root stays at
  // the root; a name relative to the current directory may climb above it (the host's current
  // directory is the DOS one, and where its drive's root lies is not known). Each entry keeps
  // the length the path had before it, so ".." takes it off again.
  struct Below {
    bool up;  // a ".." above the current directory
    std::size_t path_before;
  };
  std::vector<Below> below;
  std::string path = rooted ? Drive(drive != 0 ? drive : 'C') : std::string();
  path.reserve(path.size() + 64);
  const auto descend = [&](std::string_view entry) {
    below.push_back({entry == "..", path.size()});
    if (!path.empty() && path.back() != '/') path += '/';
    path += entry;
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    if (p == ".") continue;
    if (p == "..") {
      if (!below.empty() && !below.back().up) {
        path.resize(below.back().path_before);
        below.pop_back();
      } else if (!rooted) {
        descend("..");
      }
      continue;
    }
    descend(Match(path, p, i + 1 == parts.size(), lookup, &unseen));
  }
  if (assumed != nullptr) *assumed = unseen;
  if (path.empty()) path = ".";
  return path;
}

std::vector<std::string> DosPaths::TakeNotes() const {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

std::string_view DosPaths::Match(const std::string& dir, std::string_view name, bool last,
                                 Lookup lookup, bool* assumed) const {
  std::string key;
  key.reserve(dir.size() + 1 + name.size());
  key = dir;
  if (!key.empty() && key.back() != '/') key += '/';
  const std::size_t name_at = key.size();
  key += name;
  for (std::size_t i = name_at; i < key.size(); ++i) {
    if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] - 'A' + 'a');
  }
  const std::string_view wanted = std::string_view(key).substr(name_at);
  const char* const listed = dir.empty() ? "." : dir.c_str();
  const auto taken = taken_.find(key);
  // A directory on the way keeps the entry it was matched to for the run, unchecked: the walk
  // that follows opens every component itself (and judges it), so a stale one only fails
  // there. The last component is checked, unless the caller asks again when it is not there:
  // the door replaces and erases files.
  struct stat st {};
  if (taken != taken_.end()) {
    Taken& t = taken->second;
    if (!last) {
      if (t.looked_at) return t.entry;
      if (lookup != Lookup::Checked) {
        *assumed = true;
        return t.entry;
      }
      // Taken as spelled without a look: looked at now, before any other spelling is.
      if (calls_.FstatAt(AT_FDCWD, JoinPath(dir, t.entry).c_str(), &st, 0) == 0 &&
          S_ISDIR(st.st_mode)) {
        t.looked_at = true;
        return t.entry;
      }
    } else if (lookup == Lookup::Assumed) {
      *assumed = true;
      return t.entry;
    } else if (calls_.FstatAt(AT_FDCWD, JoinPath(dir, t.entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
               0) {
      return t.entry;
    }
  }
  // A directory on the way that is there as spelled is the one meant: only files are chosen
  // among their case variants (by when they were written). This spares listing every
  // directory of a path such as /srv/bbs/node1, the system's own among them; a caller that
  // walks the path itself has it taken as spelled without even a look.
  if (!last && lookup != Lookup::Checked) {
    Taken& t = taken_[std::move(key)];
    t = Taken{std::string(name), false};
    *assumed = true;
    return t.entry;
  }
  if (!last && calls_.FstatAt(AT_FDCWD, JoinPath(dir, name).c_str(), &st, 0) == 0 &&
      S_ISDIR(st.st_mode)) {
    Taken& t = taken_[std::move(key)];
    t = Taken{std::string(name), true};
    return t.entry;
  }
  constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  OwnedFd d(calls_, std::string_view(listed) == "/"
                        ? OpenRoot(calls_, kListFlags)
                        : calls_.OpenAt(AT_FDCWD, listed, kListFlags, 0));
  std::vector<std::string> names;
  if (!d.valid() || calls_.ListDirectory(d.get(), &names) != 0) return name;
  struct Candidate {
    std::string_view entry;
    struct timespec modified;
  };
  std::vector<Candidate> found;
  for (const std::string& entry : names) {
    if (SameLetters(entry, wanted)) found.push_back({entry, {}});
  }
  if (found.empty()) return name;  // a file about to be created
  // Only where several answer does it matter when each was modified.
  if (found.size() > 1) {
    for (Candidate& c : found) {
      // Each view is of a whole name in `names`, which ends there.
      const char* const entry = c.entry.data();
      struct stat est {};
      if (calls_.FstatAt(d.get(), entry, &est, 0) == 0 ||
          calls_.FstatAt(d.get(), entry, &est, AT_SYMLINK_NOFOLLOW) == 0) {
        c.modified = est.st_mtim;
      }
    }
  }
  // The newest; on a tie the exact spelling, then the lexically first.
  const auto better = [&](const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    if ((a.entry == name) != (b.entry == name)) return a.entry == name;
    return a.entry < b.entry;
  };
  std::sort(found.begin(), found.end(), better);
  Taken& best = taken_[std::move(key)];
  best = Taken{std::string(found.front().entry), true};
  if (found.size() > 1) {
    std::string all;
    for (const Candidate& c : found) {
      if (!all.empty()) all += ", ";
      all += c.entry;
    }
    notes_.push_back("several host files answer to the DOS name " + std::string(name) + " in " +
                     listed + ": " + all + "; using " + best.entry +
                     ", the most recently modified");
  }
  return best.entry;
}

int DosError(int host_errno, bool path_missing) {
  switch (host_errno) {
    case ENOENT:
      return path_missing ? kPathNotFound : kFileNotFound;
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

std::string HostFiles::Host(std::string_view name, DosPaths::Lookup lookup, bool* assumed) {
  std::string path = paths_.ToHost(name, lookup, assumed);
  for (const std::string& note : paths_.TakeNotes())
    Note(note);
  return path;
}

template <typename Attempt>
auto HostFiles::OnHostPath(std::string_view name, DosPaths::Lookup lookup,
                           const FileFailure& failure, std::string* path, Attempt attempt) {
  bool assumed = false;
  *path = Host(name, lookup, &assumed);
  auto made = attempt();
  if (made || !assumed || (failure.error != ENOENT && failure.error != ENOTDIR)) return made;
  std::string checked = Host(name, DosPaths::Lookup::Checked, nullptr);
  if (checked == *path) return made;
  *path = std::move(checked);
  return attempt();
}

void HostFiles::Note(const std::string& text) {
  if (!noted_.insert(text).second) return;
  if (notes_) notes_(text);
}

void HostFiles::Stop(const FileFailure& failure, std::string_view op, std::string_view name) {
  // A call cut short by a signal ends the run as that signal does, never as a file error.
  ThrowIfSignalled();
  const int number = DosError(failure.error, failure.path_missing);
  std::string place = std::string(op) + " " + std::string(name);
  last_stop_ = FileStop{number, place, failure.path, failure.reason};
  run_error(number, std::move(place), failure.path + ": " + failure.reason);
}

std::unique_ptr<TextReader> HostFiles::Read(std::string_view name, LineEnds ends, Guard guard,
                                            bool lock, int* error, FileFailure* failure) {
  FileFailure own;
  FileFailure& f = failure != nullptr ? *failure : own;
  auto fail = [&]() -> std::unique_ptr<TextReader> {
    ThrowIfSignalled();
    if (error != nullptr) *error = DosError(f.error, f.path_missing);
    return nullptr;
  };
  HeapCharge charge(heap_);
  std::string data;
  if (name.empty()) {
    if (!ReadAll(calls_, STDIN_FILENO, -1, charge, data)) {
      Fail(&f, errno, "standard input");
      return fail();
    }
    return MakeMemoryReader(std::move(data), ends);
  }
  std::string path;
  struct stat st {};
  OwnedFd fd = OnHostPath(name, DosPaths::Lookup::Assumed, f, &path, [&] {
    return OwnedFd(calls_, policy_.OpenRegularForReading(path, guard == Guard::Restore, &st, &f));
  });
  if (!fd.valid()) {
    if (guard == Guard::Quiet && f.link_refused) {
      // The start-up's quiet path: a file it may not read is one that is not there.
      Note("not reading " + path + ": " + f.reason + "; taken as absent");
      f.error = ENOENT;
      f.path_missing = false;
    }
    return fail();
  }
  if (lock) {
    if (policy_.LockWithin(fd.get(), kLockWaitMs) != 0) {
      const int e = errno;
      ThrowIfSignalled();
      if (e == EWOULDBLOCK || e == EINTR) {
        halt(kLockTimeoutExit, path + " is locked by another process, still after " +
                                   std::to_string(kLockWaitMs / 1000) +
                                   " seconds; nothing changed (the node is busy: try again)");
      }
      Fail(&f, e, path);
      return fail();
    }
    // Another run held the file until it deleted it (or the link to it): the restore it was
    // for is done.
    struct stat now {};
    ResolvedPath again;
    FileFailure ignored;
    if (calls_.Fstat(fd.get(), &now) != 0 || now.st_nlink == 0 ||
        !policy_.Resolve(path, true, &again, &ignored) || !again.entry.valid() ||
        !SameFile(again.st, now)) {
      Fail(&f, ENOENT, path,
           "deleted while this run waited for its lock (another run restored it)");
      return fail();
    }
  }
  try {
    if (!ReadAll(calls_, fd.get(), st.st_size, charge, data)) {
      Fail(&f, errno, path);
      return fail();
    }
  } catch (const RunError& e) {
    if (e.number != kHeapOverflow) throw;
    last_stop_ =
        FileStop{e.number, e.place, path,
                 "no room in the door's heap for its " + std::to_string(st.st_size) + " bytes"};
    run_error(e.number, e.place, path + ": " + last_stop_->reason);
  }
  if (!lock) {
    if (calls_.Close(fd.Release()) != 0) {
      Fail(&f, errno, path);
      return fail();
    }
    return MakeMemoryReader(std::move(data), ends);
  }
  return std::make_unique<HeldReader>(std::move(data), ends, std::move(fd));
}

std::unique_ptr<TextReader> HostFiles::TryOpenRead(std::string_view name, LineEnds ends,
                                                   int* error) {
  return Read(name, ends, Guard::Quiet, false, error, nullptr);
}

std::unique_ptr<TextReader> HostFiles::OpenRead(std::string_view name, LineEnds ends) {
  FileFailure failure;
  std::unique_ptr<TextReader> reader = Read(name, ends, Guard::Restore, false, nullptr, &failure);
  if (reader == nullptr) Stop(failure, "OPEN", name);
  return reader;
}

std::unique_ptr<TextReader> HostFiles::OpenReadLocked(std::string_view name, LineEnds ends) {
  FileFailure failure;
  std::unique_ptr<TextReader> reader = Read(name, ends, Guard::Restore, true, nullptr, &failure);
  if (reader == nullptr) Stop(failure, "OPEN", name);
  return reader;
}

std::unique_ptr<TextWriter> HostFiles::Rewrite(std::string_view name) {
  if (name.empty()) return std::make_unique<StdoutWriter>(calls_);
  std::string path;
  const std::string dos(name);
  FileFailure failure;
  OwnedFd fd = OnHostPath(name, DosPaths::Lookup::FileChecked, failure, &path, [&] {
    return OwnedFd(calls_, policy_.OpenForWriting(path, O_TRUNC, 0666, &failure));
  });
  if (!fd.valid()) Stop(failure, "REWRITE", name);
  return std::make_unique<PolicyWriter>(
      calls_, std::move(fd), nullptr, path,
      [this, dos](const FileFailure& f, std::string_view op) { Stop(f, op, dos); });
}

std::unique_ptr<TextWriter> HostFiles::Replace(std::string_view name) {
  if (name.empty()) return Rewrite(name);
  std::string path;
  const std::string dos(name);
  FileFailure failure;
  std::unique_ptr<Replacement> replacement =
      OnHostPath(name, DosPaths::Lookup::FileChecked, failure, &path,
                 [&] { return Replacement::Begin(policy_, path, &failure); });
  if (!replacement) Stop(failure, "REWRITE", name);
  const std::string shown = replacement->shown();
  return std::make_unique<PolicyWriter>(
      calls_, OwnedFd(), std::move(replacement), shown,
      [this, dos](const FileFailure& f, std::string_view op) { Stop(f, op, dos); });
}

void HostFiles::Erase(std::string_view name) {
  std::string path;
  FileFailure failure;
  if (!OnHostPath(name, DosPaths::Lookup::Assumed, failure, &path,
                  [&] { return policy_.Erase(path, &failure); })) {
    Stop(failure, "ERASE", name);
  }
}

}  // namespace platform::host
