// The door's heap: a fixed byte budget, charged in 16-byte granules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class Heap {
 public:
  virtual ~Heap() = default;
  // Returns storage of at least `bytes` bytes; exhaustion is the run-time error stop 203.
  virtual void* Allocate(std::size_t bytes) = 0;
  // Gives back a block from Allocate with the size it was asked for.
  virtual void Release(void* block, std::size_t bytes) = 0;
  // The size of the largest free block, in bytes.
  virtual std::size_t MaxAvail() const = 0;
  // All free bytes.
  virtual std::size_t MemAvail() const = 0;
};

}  // namespace platform
