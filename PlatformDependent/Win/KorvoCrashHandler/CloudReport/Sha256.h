#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <mbedtls/sha256.h>

// One SHA-256 computation over Mbed TLS. Hides the difference between the
// 2.x functions (the `_ret` names) and the 3.x ones.
class Sha256 {
 public:
  static constexpr size_t kDigestBytes = 32;
  using Digest = std::array<uint8_t, kDigestBytes>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  // Ends the computation; no Update may follow.
  Digest Finish();

 private:
  mbedtls_sha256_context context_;
};
