// The door's heap on the host: a fixed budget of bytes.
#pragma once

#include <cstddef>

#include "platform/heap.h"

namespace platform::host {

class BudgetHeap : public Heap {
 public:
  explicit BudgetHeap(std::size_t bytes) : free_(bytes) {}
  void* Allocate(std::size_t bytes) override;
  void Release(void* block, std::size_t bytes) override;
  std::size_t MaxAvail() const override { return free_; }
  std::size_t MemAvail() const override { return free_; }

 private:
  std::size_t free_;
};

}  // namespace platform::host
