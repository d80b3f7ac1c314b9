// Keeps freed heap memory from staying in the process.
#pragma once

#include <cstddef>

namespace bw {

// Free heap above which a trim is worth its walk of the heap.
inline constexpr std::size_t kHeapTrimThreshold = std::size_t{8} << 20;

// When at least `threshold` bytes lie free in the heap, returns their whole pages to the
// system (the allocator keeps small freed blocks for reuse, and a heap cut up by them does
// not shrink by itself). Answers whether it trimmed.
bool trim_free_heap(std::size_t threshold = kHeapTrimThreshold);

}  // namespace bw
