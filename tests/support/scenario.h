// Running the built door in a temporary node directory, for scenario tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes bytes to a file below the directory, creating directories on the way.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

struct RunOptions {
  std::string cwd;           // working directory; empty is the current one
  std::string stdin_data;    // fed to standard input, then closed
  std::string argv0;         // the invocation name; empty is the binary's path
  std::string binary;        // empty is the door (HALCYONE_BIN)
  int timeout_seconds = 60;  // killed with SIGKILL after this
};

// Runs the binary with args and waits for it.
RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the door without waiting: standard input empty, output and errors discarded.
// Returns the process id.
int SpawnDoor(const std::vector<std::string>& args, const std::string& cwd);
// Waits for a spawned door; the exit status, or 128 + signal.
int WaitDoor(int pid);

std::string ReadFile(const std::filesystem::path& path);

// The door built beside the tests.
std::string DoorBinary();

// Where the tests run under an emulator (a cross build) and program is built for the target,
// turns the program to start and its argument vector (argv[0] the invocation name) into the
// emulator's; elsewhere leaves them. Every process runner calls it before it forks. A runner
// that passes an environment of its own passes it too: a preload in it goes to the program.
void PrefixEmulator(std::string& program, std::vector<std::string>& argv,
                    std::vector<std::string>* env = nullptr);
// The words that start program, for a command line or a wrapper (env, setpriv): the emulator's
// and then program where PrefixEmulator would prefix it, else program alone.
std::vector<std::string> CommandFor(const std::string& program);

}  // namespace testing_support
