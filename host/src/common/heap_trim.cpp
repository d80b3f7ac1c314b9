/*
 * Trims only when glibc's count of free heap bytes reaches the threshold.
 */
#include "common/heap_trim.hpp"

#include <malloc.h>

namespace bw {

bool trim_free_heap(std::size_t threshold) {
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks < threshold) return false;
  malloc_trim(0);
  return true;
}

}  // namespace bw
