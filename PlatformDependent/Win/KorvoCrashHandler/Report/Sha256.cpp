#include "PlatformDependent/Win/KorvoCrashHandler/Report/Sha256.h"

#include <mbedtls/version.h>

// The software SHA-256 of Mbed TLS fails only on bad arguments, which these
// calls never pass, so the results are not looked at.
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#define KORVO_SHA256_STARTS mbedtls_sha256_starts
#define KORVO_SHA256_UPDATE mbedtls_sha256_update
#define KORVO_SHA256_FINISH mbedtls_sha256_finish
#else
#define KORVO_SHA256_STARTS mbedtls_sha256_starts_ret
#define KORVO_SHA256_UPDATE mbedtls_sha256_update_ret
#define KORVO_SHA256_FINISH mbedtls_sha256_finish_ret
#endif

Sha256::Sha256() {
  mbedtls_sha256_init(&context_);
  (void)KORVO_SHA256_STARTS(&context_, 0);
}

Sha256::~Sha256() { mbedtls_sha256_free(&context_); }

void Sha256::Update(const void* data, size_t size) {
  if (size != 0) (void)KORVO_SHA256_UPDATE(&context_, static_cast<const unsigned char*>(data), size);
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  (void)KORVO_SHA256_FINISH(&context_, digest.data());
  return digest;
}
