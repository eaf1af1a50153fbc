#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/Sha256.h"

// The software SHA-256 of Mbed TLS fails only on bad arguments, which these
// calls never pass, so the results are not looked at.

Sha256::Sha256() {
  mbedtls_sha256_init(&context_);
  (void)mbedtls_sha256_starts(&context_, 0);
}

Sha256::~Sha256() { mbedtls_sha256_free(&context_); }

void Sha256::Update(const void* data, size_t size) {
  if (size != 0) (void)mbedtls_sha256_update(&context_, static_cast<const unsigned char*>(data), size);
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  (void)mbedtls_sha256_finish(&context_, digest.data());
  return digest;
}
