/*
 * Finds a compressed file by its normalised path and unpacks it in one call into a buffer of the
 * size its table entry records.
 */
#include "resources/embedded.hpp"

#include <brotli/decode.h>

namespace bw::resources {

const EmbeddedFile* find_embedded_file(const EmbeddedTable& table, std::string_view path) {
  std::string wanted = normalise_resource_path(path);
  for (std::size_t i = 0; i < table.count; ++i)
    if (wanted == table.files[i].path) return &table.files[i];
  return nullptr;
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter than
  // `size` fails too.
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
    return fail(std::string("embedded file could not be decompressed: ") + file.path);
  return out;
}

std::string normalise_resource_path(std::string_view path) {
  auto cut = path.find_first_of("?#");
  // The cut comes before the empty check: "?x" becomes "" and then "/index.html", while
  // "app.js?v=2" becomes "/app.js".
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") return "/index.html";
  std::string out(path);
  if (out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

}  // namespace bw::resources
