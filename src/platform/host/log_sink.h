// Where the program's own "halcyone: " lines go: standard error, the system log, or a file of
// the sysop's. A BBS that discards the door's standard error (or hands the caller's own
// connection over as it) keeps the lines in its log this way. Each whole line goes out in one
// write, so lines of doors on other nodes never mix with it.
#pragma once

#include <string>
#include <string_view>

#include "platform/diagnostics.h"

namespace platform::host {

// The system log's socket.
inline constexpr char kSyslogSocket[] = "/dev/log";

class LogSink final : public Diagnostics {
 public:
  // Writes to standard error until told otherwise.
  LogSink();
  ~LogSink() override;
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;
  // One line, to where the lines go now.
  void Line(std::string_view line) override;

  // The node the lines are about, in the system log and the file ("node 2: ...").
  void SetNode(std::string node) { node_ = std::move(node); }

  // Standard error.
  void UseStderr();
  // The system log at socket (facility daemon, level notice, tag "halcyone" with the process
  // id). When nothing answers there, a line goes to standard error instead, unless standard
  // error is the caller's connection.
  void UseSyslog(std::string socket = kSyslogSocket);
  // Appends to the file at path, created with mode 0600 if it is not there. Refused (false, and
  // *error says why) when path is a symbolic link the door's link rule refuses (file_policy.h),
  // is not a regular file, or cannot be opened; the sink is then unchanged.
  bool UseFile(const std::string& path, std::string* error);
  // Standard error is the caller's connection (a super-server hands the socket over as standard
  // input, output and error): nothing goes there, and lines meant for it go to the system log.
  void StderrIsCallers();
  bool stderr_is_callers() const { return stderr_is_callers_; }

  // Whether lines go to standard error.
  bool OnStderr() const { return kind_ == Kind::Stderr; }

 private:
  enum class Kind { Stderr, Syslog, File };

  // True when the line reached the system log.
  bool SendToSyslog(std::string_view text);
  void CloseSyslog();

  Kind kind_ = Kind::Stderr;
  bool stderr_is_callers_ = false;
  std::string node_ = "1";
  std::string syslog_path_;
  int syslog_fd_ = -1;
  bool syslog_stream_ = false;  // a stream socket: each message ends with a line end
  int file_fd_ = -1;
};

}  // namespace platform::host
