#include "platform/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/halt.h"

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

// The entry of dir that `name` names: itself when it exists, else the lexically first entry
// that equals it but for letter case, else name unchanged (for a file about to be created).
std::string MatchEntry(const std::string& dir, const std::string& name) {
  if (name == "." || name == "..") return name;
  const std::string full = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
  struct stat st {};
  if (::lstat(full.c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return name;
  const std::string wanted = Lower(name);
  std::string best;
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (Lower(entry) == wanted && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best.empty() ? name : best;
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

[[noreturn]] void Fail(int host_errno, const std::string& host_path, std::string_view op,
                       std::string_view dos_name) {
  run_error(DosError(host_errno, host_path), std::string(op) + " " + std::string(dos_name));
}

bool ReadAll(FileCalls& calls, int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const long n = calls.Read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool WriteAll(FileCalls& calls, int fd, std::string_view data) {
  while (!data.empty()) {
    const long n = calls.Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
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

// New contents written to a temporary file beside the target; Close puts it in place.
class ReplacementWriter : public FdWriter {
 public:
  ReplacementWriter(FileCalls& calls, int fd, std::string temp_path, std::string target_path,
                    std::string dos_name)
      : FdWriter(calls, fd, true, target_path, std::move(dos_name)),
        temp_path_(std::move(temp_path)),
        target_path_(std::move(target_path)) {}
  ~ReplacementWriter() override {
    if (!committed_) calls_.Unlink(temp_path_.c_str());
  }

  void Close() override {
    Flush();
    struct stat st {};
    if (::stat(target_path_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
    if (calls_.Fsync(fd_) != 0) Fail(errno, target_path_, "FLUSH", dos_name_);
    const int fd = fd_;
    fd_ = -1;
    if (calls_.Close(fd) != 0) Fail(errno, target_path_, "CLOSE", dos_name_);
    if (calls_.Rename(temp_path_.c_str(), target_path_.c_str()) != 0)
      Fail(errno, target_path_, "RENAME", dos_name_);
    committed_ = true;
    // Make the rename itself durable.
    const int dir = ::open(ParentOf(target_path_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

 private:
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
    path = Join(path, MatchEntry(path, p));
  if (path.empty()) path = ".";
  return path;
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

std::unique_ptr<TextReader> HostFiles::TryOpenRead(std::string_view name, LineEnds ends,
                                                   int* error) {
  auto fail = [&](int e, const std::string& path) -> std::unique_ptr<TextReader> {
    if (error != nullptr) *error = DosError(e, path);
    return nullptr;
  };
  if (name.empty()) {
    std::string data;
    if (!ReadAll(calls_, STDIN_FILENO, data)) return fail(errno, "");
    return MakeMemoryReader(std::move(data), ends);
  }
  const std::string path = paths_.ToHost(name);
  const int fd = calls_.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return fail(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    calls_.Close(fd);
    return fail(EISDIR, path);
  }
  std::string data;
  const bool ok = ReadAll(calls_, fd, data);
  const int read_errno = errno;
  calls_.Close(fd);
  if (!ok) return fail(read_errno, path);
  return MakeMemoryReader(std::move(data), ends);
}

std::unique_ptr<TextReader> HostFiles::OpenRead(std::string_view name, LineEnds ends) {
  int error = 0;
  std::unique_ptr<TextReader> reader = TryOpenRead(name, ends, &error);
  if (reader == nullptr) run_error(error, "OPEN " + std::string(name));
  return reader;
}

std::unique_ptr<TextWriter> HostFiles::Rewrite(std::string_view name) {
  if (name.empty()) return std::make_unique<FdWriter>(calls_, STDOUT_FILENO, false, "", "");
  const std::string path = paths_.ToHost(name);
  const int fd = calls_.Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail(errno, path, "REWRITE", name);
  return std::make_unique<FdWriter>(calls_, fd, true, path, std::string(name));
}

std::unique_ptr<TextWriter> HostFiles::Replace(std::string_view name) {
  if (name.empty()) return Rewrite(name);
  const std::string path = paths_.ToHost(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(EISDIR, path, "REWRITE", name);
  std::string temp = Join(ParentOf(path), "." + BaseOf(path) + ".XXXXXX");
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  const int fd = calls_.MakeTemp(buf.data());
  if (fd < 0) Fail(errno, path, "REWRITE", name);
  return std::make_unique<ReplacementWriter>(calls_, fd, std::string(buf.data()), path,
                                             std::string(name));
}

void HostFiles::Erase(std::string_view name) {
  const std::string path = paths_.ToHost(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(EISDIR, path, "ERASE", name);
  if (calls_.Unlink(path.c_str()) != 0) Fail(errno, path, "ERASE", name);
}

}  // namespace platform::host
