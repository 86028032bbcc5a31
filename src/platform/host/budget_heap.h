// The door's heap on the host: a budget of a fixed number of bytes, laid out as a DOS
// program's heap is.
//
// Every charge takes BlockCharge of its size. Charges are placed first-fit from the low end and
// join their free neighbours when given back, so MaxAvail (the largest free block) is what a
// program that guards its requests sees on DOS. The heap holds no storage: a charge is an
// offset and a size, so even a large budget costs the process nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/heap.h"

namespace platform::host {

class BudgetHeap : public Heap {
 public:
  explicit BudgetHeap(std::size_t bytes);
  BudgetHeap(const BudgetHeap&) = delete;
  BudgetHeap& operator=(const BudgetHeap&) = delete;

  // The run-time error stop 203 when no free block holds the charge.
  Block Take(std::size_t bytes) override;
  // A block that is not a live charge of this heap, or a size that does not match the one it
  // was taken for, is the run-time error stop 204 rather than a corrupted free list.
  void Give(Block block, std::size_t bytes) override;
  std::size_t MaxAvail() const override;
  std::size_t MemAvail() const override;

  // Why the last 203 came (the stop carries it too, as its reason); empty before one.
  const std::string& failure() const { return failure_; }

 private:
  // Notes why, and stops with 203.
  [[noreturn]] void Overflow(std::size_t bytes);

  // A stretch of the heap: a free block or a charge held.
  struct Span {
    std::size_t offset;
    std::size_t size;
  };

  std::size_t size_;
  // The free blocks and the charges held, each in the order of their offsets. A run holds a
  // few hundred charges at most, taken and given back mostly at the end: sorted arrays keep
  // that to a move of a few bytes, where a tree would allocate a node for every charge.
  std::vector<Span> free_;
  std::vector<Span> used_;
  std::string failure_;
};

}  // namespace platform::host
