#pragma once
#include <httplib.h>

#include <cstdint>
#include <string>

#include "context.hpp"

namespace bw::gateway_sim {

// Upload name as stored: the last path segment, trimmed, each run of characters outside
// A-Z a-z 0-9 . _ - turned into "_", at most 120 characters, "upload.bin" when nothing is left.
std::string clean_upload_name(const std::string& raw);

// The detail of a 413 for an upload over `limit_bytes`.
std::string upload_too_large_detail(uint64_t limit_bytes);

void register_asset_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
