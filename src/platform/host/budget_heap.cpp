#include "platform/host/budget_heap.h"

#include <algorithm>
#include <iterator>

#include "platform/halt.h"

namespace platform::host {

namespace {

// The stop for a give-back that does not match a live charge ("invalid pointer operation").
constexpr int kInvalidPointer = 204;

template <typename Span>
auto FirstAtOrAfter(std::vector<Span>& spans, std::size_t offset) {
  return std::lower_bound(spans.begin(), spans.end(), offset,
                          [](const Span& s, std::size_t at) { return s.offset < at; });
}

}  // namespace

BudgetHeap::BudgetHeap(std::size_t bytes) : size_(bytes) {
  if (bytes > 0) free_.push_back({0, bytes});
}

Heap::Block BudgetHeap::Take(std::size_t bytes) {
  // Bigger than the whole heap: also keeps the charge's sum from wrapping.
  if (bytes >= size_) Overflow(bytes);
  const std::size_t charge = BlockCharge(bytes);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->size < charge) continue;
    const std::size_t offset = it->offset;
    // What is left of the block keeps its place in the order: it still starts after the
    // blocks before it.
    if (it->size > charge) {
      it->offset += charge;
      it->size -= charge;
    } else {
      free_.erase(it);
    }
    used_.insert(FirstAtOrAfter(used_, offset), Span{offset, charge});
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
  const auto in_use = FirstAtOrAfter(used_, offset);
  if (in_use == used_.end() || in_use->offset != offset || bytes >= size_ ||
      in_use->size != BlockCharge(bytes))
    run_error(kInvalidPointer, "HEAP");
  const std::size_t size = in_use->size;
  used_.erase(in_use);

  // Join the free block that ends where this one starts, and the one that starts where it ends.
  const auto next = FirstAtOrAfter(free_, offset);
  const bool joins_next = next != free_.end() && next->offset == offset + size;
  const bool joins_prev =
      next != free_.begin() && std::prev(next)->offset + std::prev(next)->size == offset;
  if (joins_prev) {
    const auto prev = std::prev(next);
    prev->size += size;
    if (joins_next) {
      prev->size += next->size;
      free_.erase(next);
    }
  } else if (joins_next) {
    next->offset = offset;
    next->size += size;
  } else {
    free_.insert(next, Span{offset, size});
  }
}

std::size_t BudgetHeap::MaxAvail() const {
  std::size_t largest = 0;
  for (const Span& s : free_)
    largest = std::max(largest, s.size);
  return largest;
}

std::size_t BudgetHeap::MemAvail() const {
  std::size_t total = 0;
  for (const Span& s : free_)
    total += s.size;
  return total;
}

}  // namespace platform::host
