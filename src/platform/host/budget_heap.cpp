#include "platform/host/budget_heap.h"

#include <cstdlib>

#include "platform/halt.h"

namespace platform::host {

// Placeholder: charges the budget and takes the storage from the host.
void* BudgetHeap::Allocate(std::size_t bytes) {
  const std::size_t charge = (bytes / 16) * 16 + 16;
  if (charge > free_) run_error(kHeapOverflow, "HEAP");
  free_ -= charge;
  return std::calloc(1, bytes == 0 ? 1 : bytes);
}

void BudgetHeap::Release(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  free_ += (bytes / 16) * 16 + 16;
  std::free(block);
}

}  // namespace platform::host
