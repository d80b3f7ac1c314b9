#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "resources/embedded.hpp"

namespace bw {
namespace {

TEST(EmbeddedResources, PathsNormaliseToTheEntryDocument) {
  EXPECT_EQ(normalise_resource_path(""), "/index.html");
  EXPECT_EQ(normalise_resource_path("/"), "/index.html");
  EXPECT_EQ(normalise_resource_path("/assets/a.js?v=1#x"), "/assets/a.js");
  EXPECT_EQ(normalise_resource_path("index.html"), "/index.html");
}

TEST(EmbeddedResources, FindsAndDecompressesFiles) {
  std::string content = "<!doctype html><title>Brushwell</title>";
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &packed_size,
                                    packed.data()));
  EmbeddedFile files[] = {{"/index.html", "text/html; charset=utf-8", packed.data(), packed_size, content.size()}};
  EmbeddedTable table{files, 1};
  const EmbeddedFile* found = find_embedded_file(table, "/");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*decompress_embedded_file(*found), content);
  EXPECT_EQ(find_embedded_file(table, "/missing.js"), nullptr);

  EmbeddedFile damaged = files[0];
  damaged.compressed_size = packed_size / 2;
  EXPECT_FALSE(decompress_embedded_file(damaged).ok());
}

}  // namespace
}  // namespace bw
