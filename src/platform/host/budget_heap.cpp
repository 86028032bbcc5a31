#include "platform/host/budget_heap.h"

#include <algorithm>
#include <iterator>

#include "platform/halt.h"

namespace platform::host {

namespace {

// The stop for a give-back that does not match a live charge ("invalid pointer operation").
constexpr int kInvalidPointer = 204;

}  // namespace

BudgetHeap::BudgetHeap(std::size_t bytes) : size_(bytes) {
  if (bytes > 0) free_.emplace(0, bytes);
}

Heap::Block BudgetHeap::Take(std::size_t bytes) {
  // Bigger than the whole heap: also keeps the charge's sum from wrapping.
  if (bytes >= size_) Overflow(bytes);
  const std::size_t charge = BlockCharge(bytes);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const auto [offset, size] = *it;
    if (size < charge) continue;
    free_.erase(it);
    if (size > charge) free_.emplace(offset + charge, size - charge);
    used_.emplace(offset, charge);
    return Block{offset};
  }
  Overflow(bytes);
}

void BudgetHeap::Overflow(std::size_t bytes) {
  failure_ = "the door's heap of " + std::to_string(size_) + " bytes has no free block of " +
             std::to_string(bytes) + " bytes (the largest is " + std::to_string(MaxAvail()) +
             "); --heap=BYTES gives it more";
  run_error(kHeapOverflow, "HEAP", failure_);
}

void BudgetHeap::Give(Block block, std::size_t bytes) {
  const auto offset = static_cast<std::size_t>(block);
  const auto in_use = used_.find(offset);
  if (in_use == used_.end() || bytes >= size_ || in_use->second != BlockCharge(bytes))
    run_error(kInvalidPointer, "HEAP");
  std::size_t start = offset;
  std::size_t size = in_use->second;
  used_.erase(in_use);

  // Join the free block that ends where this one starts, and the one that starts where it ends.
  const auto next = free_.lower_bound(offset);
  if (next != free_.end() && next->first == offset + size) {
    size += next->second;
    free_.erase(next);
  }
  const auto after = free_.lower_bound(offset);
  if (after != free_.begin()) {
    const auto prev = std::prev(after);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  free_.emplace(start, size);
}

std::size_t BudgetHeap::MaxAvail() const {
  std::size_t largest = 0;
  for (const auto& [offset, size] : free_)
    largest = std::max(largest, size);
  return largest;
}

std::size_t BudgetHeap::MemAvail() const {
  std::size_t total = 0;
  for (const auto& [offset, size] : free_)
    total += size;
  return total;
}

}  // namespace platform::host
