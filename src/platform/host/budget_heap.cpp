#include "platform/host/budget_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/halt.h"

namespace platform::host {

namespace {

constexpr std::align_val_t kAlignment{BudgetHeap::kGranule};
// The stop for a release that does not match a live block ("invalid pointer operation").
constexpr int kInvalidPointer = 204;

}  // namespace

void BudgetHeap::ArenaDeleter::operator()(std::byte* p) const {
  ::operator delete[](p, kAlignment);
}

BudgetHeap::BudgetHeap(std::size_t bytes)
    : size_(bytes),
      arena_(
          static_cast<std::byte*>(::operator new[](std::max<std::size_t>(bytes, 1), kAlignment))) {
  // Not cleared here: Allocate clears every block it hands out, and untouched pages of the
  // arena never become resident.
  if (bytes > 0) free_.emplace(0, bytes);
}

void* BudgetHeap::Allocate(std::size_t bytes) {
  if (bytes >= size_) Overflow(bytes);
  const std::size_t charge = Charge(bytes);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const auto [offset, size] = *it;
    if (size < charge) continue;
    free_.erase(it);
    if (size > charge) free_.emplace(offset + charge, size - charge);
    used_.emplace(offset, charge);
    std::byte* block = arena_.get() + offset;
    std::memset(block, 0, charge);
    return block;
  }
  Overflow(bytes);
}

void BudgetHeap::Overflow(std::size_t bytes) {
  failure_ = "the door's heap of " + std::to_string(size_) + " bytes has no free block of " +
             std::to_string(bytes) + " bytes (the largest is " + std::to_string(MaxAvail()) +
             "); --heap=BYTES gives it more";
  run_error(kHeapOverflow, "HEAP");
}

void BudgetHeap::Release(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  // Compared as addresses: a foreign pointer is not part of the arena's array.
  const auto p = reinterpret_cast<std::uintptr_t>(block);
  const auto base = reinterpret_cast<std::uintptr_t>(arena_.get());
  if (p < base || p - base >= size_) run_error(kInvalidPointer, "HEAP");
  const std::size_t offset = p - base;
  const auto in_use = used_.find(offset);
  if (in_use == used_.end() || bytes >= size_ || in_use->second != Charge(bytes))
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
