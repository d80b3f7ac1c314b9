/*
 * Checks how bundled web files are looked up and unpacked, and which content security policy is
 * built for a gateway address. The lookup test compresses a small page at run time and wraps it in
 * a one-entry table, so it needs no generated assets. The policy test runs a table of gateway
 * strings through one set of checks.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "resources/content_policy.hpp"
#include "resources/embedded.hpp"

namespace bw {
namespace {

TEST(EmbeddedResources, PathsNormaliseToTheEntryDocument) {
  EXPECT_EQ(resources::normalise_resource_path(""), "/index.html");
  EXPECT_EQ(resources::normalise_resource_path("/"), "/index.html");
  EXPECT_EQ(resources::normalise_resource_path("/assets/a.js?v=1#x"), "/assets/a.js");
  EXPECT_EQ(resources::normalise_resource_path("index.html"), "/index.html");
}

TEST(EmbeddedResources, FindsAndDecompressesFiles) {
  std::string content = "<!doctype html><title>Brushwell</title>";
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  // Capacity on the way in, actual compressed length on the way out; the table entry below needs
  // the latter.
  std::size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &packed_size,
                                    packed.data()));
  resources::EmbeddedFile files[] = {
      {"/index.html", "text/html; charset=utf-8", packed.data(), packed_size, content.size()}};
  resources::EmbeddedTable table{files, 1};
  // The table holds only "/index.html", so a hit for "/" shows that the lookup normalises its
  // argument.
  const resources::EmbeddedFile* found = resources::find_embedded_file(table, "/");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*resources::decompress_embedded_file(*found), content);
  EXPECT_EQ(resources::find_embedded_file(table, "/missing.js"), nullptr);

  resources::EmbeddedFile damaged = files[0];
  // The copy still points at the same bytes; halving the length cuts the Brotli stream short,
  // which must give an error, not partial content.
  damaged.compressed_size = packed_size / 2;
  EXPECT_FALSE(resources::decompress_embedded_file(damaged).ok());
}

TEST(ContentPolicy, ConnectionsGoToTheAppAndTheGatewaysOriginOnly) {
  // The semicolon ending each expected string proves that no further source follows: "not a url"
  // must leave 'self' alone.
  struct Case {
    std::string gateway, connect;
  } cases[] = {
      {"http://127.0.0.1:8787", "connect-src 'self' http://127.0.0.1:8787;"},
      {"https://Gateway.Example/api/v1/", "connect-src 'self' https://gateway.example;"},
      {"http://gateway.example:80/", "connect-src 'self' http://gateway.example;"},
      {"https://gateway.example:8080", "connect-src 'self' https://gateway.example:8080;"},
      {"http://[::1]:9", "connect-src 'self' http://[::1]:9;"},
      {"not a url", "connect-src 'self';"},
  };
  for (const auto& c : cases) {
    std::string policy = resources::content_security_policy(c.gateway);
    EXPECT_NE(policy.find(c.connect), std::string::npos) << c.gateway << ": " << policy;
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("worker-src 'self';"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  }
}

}  // namespace
}  // namespace bw
