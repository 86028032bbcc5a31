// The door's heap on the host: a fixed arena of bytes, as a DOS program's heap is.
//
// Every block is charged in 16-byte granules: a request for M bytes takes M rounded down to a
// multiple of 16, plus 16 (so 1 to 15 bytes take 16, and 16 takes 32). Blocks are placed
// first-fit from the low end and coalesce with free neighbours when released, so MaxAvail (the
// largest free block) is what a program that guards its allocations sees. The storage is real:
// blocks are 16-byte aligned, zero-filled and stay valid until released.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/heap.h"

namespace platform::host {

class BudgetHeap : public Heap {
 public:
  explicit BudgetHeap(std::size_t bytes);
  BudgetHeap(const BudgetHeap&) = delete;
  BudgetHeap& operator=(const BudgetHeap&) = delete;

  // The run-time error stop 203 when no free block holds the charge.
  void* Allocate(std::size_t bytes) override;
  // Release(nullptr, n) does nothing. A pointer that is not a live block of this heap, or a
  // size that does not match the one it was allocated with, is the run-time error stop 204
  // rather than a corrupted free list.
  void Release(void* block, std::size_t bytes) override;
  std::size_t MaxAvail() const override;
  std::size_t MemAvail() const override;

  // Why the last 203 came, for the log; empty before one.
  const std::string& failure() const { return failure_; }

  // What a block of `bytes` bytes costs.
  static std::size_t Charge(std::size_t bytes) { return bytes / kGranule * kGranule + kGranule; }

  static constexpr std::size_t kGranule = 16;

 private:
  struct ArenaDeleter {
    void operator()(std::byte* p) const;
  };

  // Notes why, and stops with 203.
  [[noreturn]] void Overflow(std::size_t bytes);

  std::size_t size_;
  std::unique_ptr<std::byte[], ArenaDeleter> arena_;
  // Offset to size, for the free blocks and for the blocks in use.
  std::map<std::size_t, std::size_t> free_;
  std::map<std::size_t, std::size_t> used_;
  std::string failure_;
};

}  // namespace platform::host
