// A node for the configuration readers' tests: its files in memory (drive C, whose root is the
// current directory) and the door's heap.
#pragma once

#include <string>

#include "platform/host/budget_heap.h"
#include "support/memory_files.h"

namespace testing_support {

class ConfigNode {
 public:
  explicit ConfigNode(std::size_t heap_bytes = 393216) : heap(heap_bytes) {}

  void Write(const std::string& name, const std::string& bytes) { files.Add(name, bytes); }

  MemoryFiles files;
  platform::host::BudgetHeap heap;
};

}  // namespace testing_support
