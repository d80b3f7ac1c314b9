#pragma once
// Where the key that protects the stored session lives.
#include <array>
#include <cstdint>
#include <optional>

#include "common/result.hpp"

namespace bw {

using SessionKey = std::array<std::uint8_t, 32>;

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // One byte recorded in the protected file, so `unprotect` asks the same store.
  virtual char tag() const = 0;
  // No key yet is an empty optional; a failure means the store could not be asked.
  virtual Result<std::optional<SessionKey>> load() = 0;
  virtual Result<void> store(const SessionKey& key) = 0;
};

}  // namespace bw
