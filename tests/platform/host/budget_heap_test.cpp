#include "platform/host/budget_heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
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
    heap.Take(c.asked);
    EXPECT_EQ(heap.MemAvail(), 1024 - c.charged) << c.asked;
    EXPECT_EQ(BlockCharge(c.asked), c.charged) << c.asked;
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
      heap.Take(n);
    const std::size_t max_before = heap.MaxAvail();
    const std::size_t mem_before = heap.MemAvail();
    EXPECT_EQ(heap.failure(), "");
    EXPECT_EQ(StopNumber([&] { heap.Take(c.fails); }), kHeapOverflow) << c.size;
    EXPECT_EQ(heap.MaxAvail(), max_before);
    EXPECT_EQ(heap.MemAvail(), mem_before);
    // The stop's own reason, for the log.
    EXPECT_EQ(heap.failure(), "the door's heap of " + std::to_string(c.size) +
                                  " bytes has no free block of " + std::to_string(c.fails) +
                                  " bytes (the largest is " + std::to_string(max_before) +
                                  "); --heap=BYTES gives it more");
  }
}

// Where a charge sits, as an offset from the heap's low end.
std::size_t At(Heap::Block block) {
  return static_cast<std::size_t>(block);
}

TEST(BudgetHeap, FreedNeighboursCoalesce) {
  BudgetHeap heap(256);
  const Heap::Block a = heap.Take(40);  // 48 each
  const Heap::Block b = heap.Take(40);
  const Heap::Block c = heap.Take(40);
  EXPECT_EQ(heap.MaxAvail(), 256 - 3 * 48);

  heap.Give(b, 40);  // a hole between a and c
  EXPECT_EQ(heap.MaxAvail(), 256u - 3 * 48);
  EXPECT_EQ(heap.MemAvail(), 256u - 2 * 48);
  heap.Give(a, 40);  // joins the hole on its right
  EXPECT_EQ(heap.MaxAvail(), 256u - 3 * 48);
  heap.Give(c, 40);  // joins the hole on its left and the tail on its right
  EXPECT_EQ(heap.MaxAvail(), 256u);
  EXPECT_EQ(heap.MemAvail(), 256u);
  EXPECT_EQ(At(heap.Take(240)), 0u);  // the whole heap is one block again
  EXPECT_EQ(heap.MemAvail(), 0u);
}

TEST(BudgetHeap, PlacesFirstFitFromTheLowEnd) {
  BudgetHeap heap(512);
  EXPECT_EQ(At(heap.Take(31)), 0u);     // 32
  const Heap::Block b = heap.Take(63);  // 64
  EXPECT_EQ(At(b), 32u);
  EXPECT_EQ(At(heap.Take(31)), 96u);
  heap.Give(b, 63);
  // A block that fits the hole goes there; a bigger one goes past the third.
  EXPECT_EQ(At(heap.Take(20)), 32u);
  EXPECT_EQ(At(heap.Take(100)), 128u);
  // The rest of the hole (32 bytes) still takes a small block.
  EXPECT_EQ(At(heap.Take(0)), 64u);
}

TEST(BudgetHeap, AGiveBackThatMatchesNoChargeIsStop204) {
  BudgetHeap heap(256);
  const Heap::Block a = heap.Take(20);                                   // 32
  EXPECT_EQ(StopNumber([&] { heap.Give(Heap::Block{1000}, 4); }), 204);  // past the heap
  EXPECT_EQ(StopNumber([&] { heap.Give(Heap::Block{16}, 4); }), 204);    // inside a charge
  EXPECT_EQ(StopNumber([&] { heap.Give(a, 40); }), 204);                 // another granule count
  heap.Give(a, 31);  // the same granule count is the same block
  EXPECT_EQ(StopNumber([&] { heap.Give(a, 20); }), 204);  // twice
  EXPECT_EQ(heap.MemAvail(), 256u);
}

TEST(BudgetHeap, ALargeBudgetCostsTheProcessNothing) {
  // No storage stands behind the charges: a budget of a sixteenth of the address space (2^60
  // bytes where a size is 64 bits, 2^28 where it is 32) costs no memory.
  const std::size_t budget = std::numeric_limits<std::size_t>::max() / 16 + 1;
  const std::size_t take = budget / 1024;
  BudgetHeap heap(budget);
  EXPECT_EQ(At(heap.Take(take)), 0u);
  EXPECT_EQ(heap.MemAvail(), budget - take - 16);
}

}  // namespace
}  // namespace platform::host
