#pragma once
// Decoding of a command's named arguments, with the failure texts the page relies on.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace bw::bridge {

// A read-only run of bytes: either owned, or borrowed from a typed array of the page
// that `owner` keeps alive.
struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> owner;

  static Bytes from_vector(std::vector<std::uint8_t> bytes);
};

using BinaryArgs = std::map<std::string, Bytes>;

class Args {
 public:
  Args(std::string command, nlohmann::json object, BinaryArgs binary = {});

  const std::string& command() const { return command_; }

  Result<std::string> text(const std::string& key) const;
  Result<std::optional<std::string>> optional_text(const std::string& key) const;
  Result<std::vector<std::string>> text_list(const std::string& key) const;
  Result<Bytes> bytes(const std::string& key) const;
  Result<std::int64_t> integer(const std::string& key, std::int64_t min, std::int64_t max) const;
  Result<std::optional<std::int64_t>> optional_integer(const std::string& key, std::int64_t min,
                                                       std::int64_t max) const;
  Result<bool> flag(const std::string& key) const;
  Result<bool> optional_flag(const std::string& key, bool fallback) const;
  // The raw member for record decoders; fails with the missing-key text when absent.
  Result<const nlohmann::json*> member(const std::string& key) const;

  Failure missing(const std::string& key) const;
  Failure invalid(const std::string& key, const std::string& error) const;

 private:
  const nlohmann::json* find(const std::string& key) const;

  std::string command_;
  nlohmann::json object_;
  BinaryArgs binary_;
};

// "string \"x\"", "integer `5`", "sequence", ... in the JSON reader's usual wording.
std::string describe_json_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, const std::string& expected);

// Parses the argument text of a call; absent text means no arguments.
Result<nlohmann::json> parse_args_text(const std::string& command, const std::optional<std::string>& text);

}  // namespace bw::bridge
