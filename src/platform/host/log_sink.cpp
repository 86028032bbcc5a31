#include "platform/host/log_sink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host/file_policy.h"

namespace platform::host {

namespace {

// Facility daemon (3) times 8, plus level notice (5).
constexpr int kDaemonNotice = 3 * 8 + 5;
constexpr std::string_view kPrefix = "halcyone: ";

std::string Time(const char* format, bool utc) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (utc) {
    ::gmtime_r(&now, &parts);
  } else {
    ::localtime_r(&now, &parts);
  }
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

// The line without the program's own prefix: the log's tag says whose it is.
std::string_view Text(std::string_view line) {
  if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
  return line;
}

}  // namespace

LogSink::LogSink() : syslog_path_(kSyslogSocket) {}

LogSink::~LogSink() {
  CloseSyslog();
  if (file_fd_ >= 0) ::close(file_fd_);
}

void LogSink::UseStderr() {
  kind_ = Kind::Stderr;
}

void LogSink::UseSyslog(std::string socket) {
  CloseSyslog();
  syslog_path_ = std::move(socket);
  kind_ = Kind::Syslog;
}

bool LogSink::UseFile(const std::string& path, std::string* error) {
  // As every file of the door: no planted link followed, a regular file only (nothing waits
  // at a FIFO's open), and a file made here is the door user's alone.
  FileFailure failure;
  const int fd = FilePolicy(SystemFileCalls()).OpenForWriting(path, O_APPEND, 0600, &failure);
  if (fd < 0) {
    *error = failure.reason;
    return false;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  if (file_fd_ >= 0) ::close(file_fd_);
  file_fd_ = fd;
  kind_ = Kind::File;
  return true;
}

void LogSink::StderrIsCallers() {
  stderr_is_callers_ = true;
}

void LogSink::Line(std::string_view line) {
  const std::string about = "halcyone[" + std::to_string(::getpid()) + "]: node " + node_ + ": " +
                            std::string(Text(line));
  switch (kind_) {
    case Kind::File:
      WriteWhole(file_fd_, Time("%Y-%m-%dT%H:%M:%SZ ", true) + about + "\n");
      return;
    case Kind::Syslog:
    case Kind::Stderr:
      if (kind_ == Kind::Syslog || stderr_is_callers_) {
        if (SendToSyslog(about)) return;
      }
      // A system log that nobody reads here still leaves the line where a BBS may keep it.
      if (!stderr_is_callers_) StderrLines().Line(line);
      return;
  }
}

bool LogSink::SendToSyslog(std::string_view about) {
  const std::string message = "<" + std::to_string(kDaemonNotice) + ">" +
                              Time("%b %e %H:%M:%S ", false) + std::string(about);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (syslog_fd_ < 0) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (syslog_path_.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, syslog_path_.c_str(), syslog_path_.size() + 1);
      for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          syslog_fd_ = fd;
          syslog_stream_ = type == SOCK_STREAM;
          break;
        }
        const int why = errno;
        ::close(fd);
        if (why != EPROTOTYPE) return false;
      }
      if (syslog_fd_ < 0) return false;
    }
    // A full queue at the log loses the line rather than holding up the caller.
    const std::string bytes = syslog_stream_ ? message + "\n" : message;
    if (::send(syslog_fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
        static_cast<ssize_t>(bytes.size())) {
      return true;
    }
    CloseSyslog();  // the log was restarted: once more on a fresh connection
  }
  return false;
}

void LogSink::CloseSyslog() {
  if (syslog_fd_ >= 0) ::close(syslog_fd_);
  syslog_fd_ = -1;
}

}  // namespace platform::host
