// Mbed TLS configuration of korvo_mbedtls_pbkdf2: PBKDF2 over HMAC-SHA256.
// SHA-224 is on as in the default configuration, so the SHA-256 context
// has the layout korvo_mbedtls was built with.
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_MD_C
#define MBEDTLS_SHA224_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_PKCS5_C
