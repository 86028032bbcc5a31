// A node directory for the configuration readers' tests: a fresh temporary directory that is
// the current directory and drive C: while the object lives, the DOS files over it, and a heap.
#pragma once

#include <filesystem>
#include <string>

#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "platform/host/host_files.h"
#include "support/scenario.h"

namespace door {

class ConfigNode {
 public:
  explicit ConfigNode(std::size_t heap_bytes = 393216)
      : old_cwd_(std::filesystem::current_path()), heap(heap_bytes) {
    std::filesystem::current_path(dir.path());
    paths.SetDrive('C', dir.str());
  }
  ~ConfigNode() { std::filesystem::current_path(old_cwd_); }
  ConfigNode(const ConfigNode&) = delete;
  ConfigNode& operator=(const ConfigNode&) = delete;

  void Write(const std::string& relative, const std::string& bytes) const {
    dir.Write(relative, bytes);
  }

 private:
  std::filesystem::path old_cwd_;

 public:
  testing_support::TempDir dir;
  platform::host::DosPaths paths;
  platform::host::HostFiles files{paths};
  platform::host::BudgetHeap heap;
};

// Runs f and gives the number of the run-time error stop it ended with, or 0.
template <typename F>
int StopNumber(F&& f) {
  try {
    f();
  } catch (const platform::RunError& e) {
    return e.number;
  }
  return 0;
}

}  // namespace door
