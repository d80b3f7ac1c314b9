#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "common/heap_trim.hpp"

namespace bw {
namespace {

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(HeapTrim, FreedBlocksBelowLiveOnesGoBackToTheSystem) {
  // Small blocks come from the heap itself (not their own mappings); one kept above them
  // stops the allocator from simply shrinking the heap's top when they are freed.
  constexpr std::size_t kBlock = 16 * 1024;
  constexpr std::size_t kBlocks = 4096;  // 64 MiB
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::fill_n(blocks.back().get(), kBlock, static_cast<char>(i));
  }
  auto above = std::make_unique<char[]>(kBlock);
  above[0] = 1;
  blocks.clear();

  long before = resident_bytes();
  EXPECT_TRUE(trim_free_heap());
  long after = resident_bytes();
  EXPECT_GT(before - after, 32L << 20) << "before " << before << ", after " << after;
  // Less free than the threshold asks for: left alone.
  EXPECT_FALSE(trim_free_heap(std::size_t{1} << 30));
}

}  // namespace
}  // namespace bw
