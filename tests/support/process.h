// A program started by a test: the built door, or a real peer (a telnet client, socat), with
// its standard streams where the test wants them. Every wait is bounded; a process still
// running when the object goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/sockets.h"

namespace testing_support {

struct ProcessOptions {
  std::string cwd;    // the working directory; empty is the test's own
  std::string argv0;  // the name the program is started under; empty is argv[0]
  // Standard input and output: the test's own descriptor when one is given, else a pipe the
  // test writes to or reads from when asked for, else /dev/null.
  int in = -1;
  int out = -1;
  bool pipe_in = false;
  bool pipe_out = false;
  bool pipe_err = false;         // standard error on a pipe of its own (errors())
  bool err_to_out = false;       // standard error where standard output goes
  bool search_path = false;      // argv[0] is looked for along PATH
  bool new_session = true;       // no controlling terminal: the program sees no keyboard
  std::vector<std::string> env;  // "NAME=value" set for the program, beside the test's own
  // The program's whole environment, "NAME=value" each, in place of the test's own.
  std::optional<std::vector<std::string>> environment;
};

class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Standard input (pipe_in): written whole now, or queued and written while Wait runs.
  void Write(const std::string& bytes) { WriteAll(in_.get(), bytes); }
  void Feed(const std::string& bytes) { pending_in_ += bytes; }
  void CloseInput() { in_.Reset(); }

  // Standard output (pipe_out), and standard error with err_to_out: read until it holds
  // marker (true) or the timeout passes (false); or read to its end.
  bool ReadUntil(const std::string& marker, std::chrono::milliseconds timeout = kPatience);
  void ReadToEnd(std::chrono::milliseconds timeout = kPatience);
  const std::string& output() const { return output_; }
  // Standard error (pipe_err): read until it holds marker (true) or the timeout passes; whole
  // once Wait has returned.
  bool ReadErrorsUntil(const std::string& marker, std::chrono::milliseconds timeout = kPatience);
  const std::string& errors() const { return errors_; }

  void Signal(int sig) const;
  // Waits for the end, reading the pipes and writing what Feed queued meanwhile; kills the
  // process with SIGKILL once the timeout has passed. The exit status, or 128 + signal.
  int Wait(std::chrono::milliseconds timeout = kPatience);
  // As Wait, but a process still running at the timeout is left running: -1.
  int TryWait(std::chrono::milliseconds timeout);
  // The status of the ended process, as Wait gave it; -1 before.
  int status() const { return status_; }

 private:
  bool Reaped(bool block);
  void Pump(int timeout_ms);
  // Pumps until text (what came on pipe) holds marker; false at its end or at the timeout.
  bool PumpUntil(const UniqueFd& pipe, const std::string& text, const std::string& marker,
                 std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int status_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
  std::string pending_in_;
  std::string output_;
  std::string errors_;
};

// Whether the process waits for a file lock that another holds, from the kernel's lock table
// (a waiter's line there reads "N: -> FLOCK ... PID ...").
bool WaitingForALock(pid_t pid);

}  // namespace testing_support
