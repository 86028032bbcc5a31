#include "platform/host/budget_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/halt.h"
#include "support/stop_number.h"

namespace platform::host {
namespace {

using testing_support::StopNumber;

TEST(BudgetHeap, ChargesSixteenByteGranules) {
  struct Case {
    std::size_t asked;
    std::size_t charged;
  };
  const Case cases[] = {
      {0, 16},  {1, 16},    {15, 16},   {16, 32},   {17, 32},
      {85, 96}, {126, 128}, {127, 128}, {128, 144}, {255, 256},
  };
  for (const Case& c : cases) {
    BudgetHeap heap(1024);
    heap.Allocate(c.asked);
    EXPECT_EQ(heap.MemAvail(), 1024 - c.charged) << c.asked;
    EXPECT_EQ(BudgetHeap::Charge(c.asked), c.charged) << c.asked;
  }
}

TEST(BudgetHeap, AFreshHeapIsOneFreeBlockOfItsSize) {
  for (std::size_t size : {16u, 100u, 393216u}) {
    BudgetHeap heap(size);
    EXPECT_EQ(heap.MaxAvail(), size);
    EXPECT_EQ(heap.MemAvail(), size);
  }
}

TEST(BudgetHeap, ExhaustionIsStop203AndLeavesTheHeapAsItWas) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> fits;  // allocated in order, all succeed
    std::size_t fails;              // then this one stops
  };
  const Case cases[] = {
      {64, {48}, 0},             // an exact fit empties the heap
      {100, {80}, 0},            // 4 bytes left over hold no block
      {100, {}, 100},            // a block the size of the heap costs more than the heap
      {256, {16, 16, 16}, 160},  // 160 costs 176 and only 160 are left
      {1024, {}, SIZE_MAX},      // no overflow in the charge
  };
  for (const Case& c : cases) {
    BudgetHeap heap(c.size);
    for (std::size_t n : c.fits)
      EXPECT_NE(heap.Allocate(n), nullptr);
    const std::size_t max_before = heap.MaxAvail();
    const std::size_t mem_before = heap.MemAvail();
    EXPECT_EQ(heap.failure(), "");
    EXPECT_EQ(StopNumber([&] { heap.Allocate(c.fails); }), kHeapOverflow) << c.size;
    EXPECT_EQ(heap.MaxAvail(), max_before);
    EXPECT_EQ(heap.MemAvail(), mem_before);
    // The stop's own reason, for the log.
    EXPECT_EQ(heap.failure(), "the door's heap of " + std::to_string(c.size) +
                                  " bytes has no free block of " + std::to_string(c.fails) +
                                  " bytes (the largest is " + std::to_string(max_before) +
                                  "); --heap=BYTES gives it more");
  }
}

TEST(BudgetHeap, FreedNeighboursCoalesce) {
  BudgetHeap heap(256);
  void* a = heap.Allocate(40);  // 48 each
  void* b = heap.Allocate(40);
  void* c = heap.Allocate(40);
  EXPECT_EQ(heap.MaxAvail(), 256 - 3 * 48);

  heap.Release(b, 40);  // a hole between a and c
  EXPECT_EQ(heap.MaxAvail(), 256u - 3 * 48);
  EXPECT_EQ(heap.MemAvail(), 256u - 2 * 48);
  heap.Release(a, 40);  // joins the hole on its right
  EXPECT_EQ(heap.MaxAvail(), 256u - 3 * 48);
  heap.Release(c, 40);  // joins the hole on its left and the tail on its right
  EXPECT_EQ(heap.MaxAvail(), 256u);
  EXPECT_EQ(heap.MemAvail(), 256u);
  EXPECT_NE(heap.Allocate(240), nullptr);  // the whole heap is one block again
}

TEST(BudgetHeap, PlacesFirstFitFromTheLowEnd) {
  BudgetHeap heap(512);
  void* a = heap.Allocate(31);  // 32
  void* b = heap.Allocate(63);  // 64
  void* c = heap.Allocate(31);
  heap.Release(b, 63);
  // A block that fits the hole goes there; a bigger one goes past c.
  EXPECT_EQ(heap.Allocate(20), b);
  void* big = heap.Allocate(100);
  EXPECT_GT(static_cast<std::byte*>(big), static_cast<std::byte*>(c));
  // The rest of the hole (32 bytes) still takes a small block.
  EXPECT_EQ(heap.Allocate(0), static_cast<std::byte*>(b) + 32);
  (void)a;
}

TEST(BudgetHeap, BlocksAreRealAlignedZeroedAndSeparate) {
  BudgetHeap heap(4096);
  std::vector<std::pair<std::byte*, std::size_t>> blocks;
  for (std::size_t n : {1u, 17u, 100u, 255u, 1000u}) {
    auto* p = static_cast<std::byte*>(heap.Allocate(n));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(p[i], std::byte{0});
    std::memset(p, 0xAB, n);
    blocks.emplace_back(p, n);
  }
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
    EXPECT_GE(blocks[i + 1].first, blocks[i].first + BudgetHeap::Charge(blocks[i].second));
  // A released and reallocated block comes back zeroed.
  heap.Release(blocks[2].first, 100);
  auto* again = static_cast<std::byte*>(heap.Allocate(100));
  EXPECT_EQ(again, blocks[2].first);
  EXPECT_EQ(again[0], std::byte{0});
  EXPECT_EQ(again[99], std::byte{0});
}

TEST(BudgetHeap, AReleaseThatMatchesNoBlockIsStop204) {
  BudgetHeap heap(256);
  void* a = heap.Allocate(20);  // 32
  int outside = 0;
  heap.Release(nullptr, 20);  // nothing to do
  EXPECT_EQ(StopNumber([&] { heap.Release(&outside, 4); }), 204);
  EXPECT_EQ(StopNumber([&] { heap.Release(static_cast<std::byte*>(a) + 16, 4); }), 204);
  EXPECT_EQ(StopNumber([&] { heap.Release(a, 40); }), 204);  // another granule count
  heap.Release(a, 31);  // the same granule count is the same block
  EXPECT_EQ(StopNumber([&] { heap.Release(a, 20); }), 204);  // twice
  EXPECT_EQ(heap.MemAvail(), 256u);
}

}  // namespace
}  // namespace platform::host
