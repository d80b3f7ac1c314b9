#pragma once
// The built user interface, compiled in Brotli-compressed (the table is generated).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace bw::resources {

struct EmbeddedFile {
  const char* path;          // "/index.html"
  const char* content_type;  // "text/html; charset=utf-8"
  const std::uint8_t* compressed;
  std::size_t compressed_size;
  std::size_t size;
};

struct EmbeddedTable {
  const EmbeddedFile* files;
  std::size_t count;
};

EmbeddedTable embedded_ui_files();

const EmbeddedFile* find_embedded_file(const EmbeddedTable& table, std::string_view path);
Result<std::string> decompress_embedded_file(const EmbeddedFile& file);

// "/", "" and "/index.html?x#y" all name the entry document.
std::string normalise_resource_path(std::string_view path);

}  // namespace bw::resources
