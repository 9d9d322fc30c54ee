// The allocation counter: malloc, calloc and realloc of this program stand
// in for the C library's (every library of the process calls these), count
// when the calling thread asks for it, and hand over to the C library's own.
#include "allocation_count.h"

#include <cstddef>

// Under a sanitizer the allocator is the sanitizer's: nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define POLEDRV_BENCH_COUNTS_ALLOCATIONS 0
#else
#define POLEDRV_BENCH_COUNTS_ALLOCATIONS 1
#endif

#if POLEDRV_BENCH_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}
#endif

namespace bench {
namespace {

// In the program's own TLS block: reading them allocates nothing.
thread_local bool counting = false;
thread_local int64_t made = 0;

[[maybe_unused]] void Note() {
  if (counting) ++made;
}

}  // namespace

AllocationCount::AllocationCount() : start_(made) { counting = true; }
AllocationCount::~AllocationCount() { counting = false; }
int64_t AllocationCount::count() const { return POLEDRV_BENCH_COUNTS_ALLOCATIONS ? made - start_ : -1; }

}  // namespace bench

#if POLEDRV_BENCH_COUNTS_ALLOCATIONS
extern "C" {

void* malloc(size_t size) {
  bench::Note();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  bench::Note();
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  bench::Note();
  return __libc_realloc(block, size);
}

}  // extern "C"
#endif
