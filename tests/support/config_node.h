// A node for the configuration readers' tests: its files in memory (drive C, whose root is the
// current directory) and a heap.
#pragma once

#include <string>

#include "platform/host/budget_heap.h"
#include "support/memory_files.h"
#include "support/stop_number.h"

namespace door {

class ConfigNode {
 public:
  explicit ConfigNode(std::size_t heap_bytes = 393216) : heap(heap_bytes) {}

  void Write(const std::string& name, const std::string& bytes) { files.Add(name, bytes); }

  testing_support::MemoryFiles files;
  platform::host::BudgetHeap heap;
};

using testing_support::StopNumber;

}  // namespace door
