// Counts the heap allocations one thread makes while it asks for them to be
// counted, wherever in the process they are made (the driver's libraries
// included): the benchmark's view of what a call allocates.
#pragma once

#include <cstdint>

namespace bench {

// Allocations (malloc, calloc, realloc, and so operator new) made by the
// calling thread between the start and the end of the scope.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // -1 when this build cannot count (a sanitizer's allocator).
  int64_t count() const;

 private:
  int64_t start_;
};

}  // namespace bench
