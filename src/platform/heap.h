// The door's heap, kept as a budget rather than as storage.
//
// The door was made for a DOS heap of a fixed size: every list it builds takes blocks from it,
// running out is the run-time error stop 203, and a reader may guard itself by the largest free
// block. Here the units keep their data in ordinary storage and charge the heap what the same
// data takes on a DOS heap. Charges are placed, freed and joined as that heap's blocks are, so
// exhaustion comes at the same request and a guard sees the same free blocks; a charge holds no
// bytes, and nothing may be stored "in" it.
#pragma once

#include <cstddef>

namespace platform {

// The heap counts in granules of 16 bytes.
inline constexpr std::size_t kHeapGranule = 16;

// What a block of `bytes` bytes takes: rounded down to whole granules, plus one granule. So 1
// to 15 bytes take 16, and 16 to 31 take 32. The one statement of the rule: the heap charges
// by it, and the readers that guard themselves count with it.
constexpr std::size_t BlockCharge(std::size_t bytes) {
  return bytes / kHeapGranule * kHeapGranule + kHeapGranule;
}

class Heap {
 public:
  // Where a charge sits on the heap; it names the charge to give it back.
  enum class Block : std::size_t {};

  virtual ~Heap() = default;
  // Charges a block of `bytes` bytes (BlockCharge of it); exhaustion is the run-time error stop
  // 203, and leaves the heap as it was.
  virtual Block Take(std::size_t bytes) = 0;
  // Gives back a charge from Take, with the size it was taken for.
  virtual void Give(Block block, std::size_t bytes) = 0;
  // The size of the largest free block, in bytes.
  virtual std::size_t MaxAvail() const = 0;
  // All free bytes.
  virtual std::size_t MemAvail() const = 0;
};

}  // namespace platform
