// A node for the configuration readers' tests: its files in memory (drive C, whose root is the
// current directory) and a heap.
#pragma once

#include <string>

#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "support/memory_files.h"

namespace door {

class ConfigNode {
 public:
  explicit ConfigNode(std::size_t heap_bytes = 393216) : heap(heap_bytes) {}

  void Write(const std::string& name, const std::string& bytes) { files.Add(name, bytes); }

  testing_support::MemoryFiles files;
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
