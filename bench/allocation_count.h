// Counts the heap allocations of the benchmark program: malloc and its
// relatives are replaced by counting wrappers around the C library's own
// allocator, so that operator new (which calls malloc) and the C libraries
// the engine uses (PCRE2, libxml2) are counted alike.
#pragma once

#include <cstdint>

namespace bastivo::bench {

// Allocations (malloc, calloc, realloc, the aligned forms) made so far by
// every thread of the process.
uint64_t allocation_count();

}  // namespace bastivo::bench
