#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/ReportDigest.h"

#include <mbedtls/md5.h>

const uint8_t kReportDigestTrailer[kReportDigestTrailerSize] = {
    'K', 'o', 'r', 'v', 'o', 'C', 'r', 'a', 's', 'h', 'R', 'e', 'p', 'o', 'r', 't',
    'D', 'i', 'g', 'e', 's', 't', 'T', 'r', 'a', 'i', 'l', 'e', 'r', ' ', 'v', '1'};

bool ComputeReportDigest(const uint8_t* data, size_t size, uint8_t (&digest)[kReportDigestSize]) {
  // Hashed in pieces, so a large report is never copied for its padding.
  static const uint8_t kZeros[3] = {};
  mbedtls_md5_context context;
  mbedtls_md5_init(&context);
  const bool hashed = mbedtls_md5_starts(&context) == 0 && mbedtls_md5_update(&context, data, size) == 0 &&
                      mbedtls_md5_update(&context, kZeros, (4 - size % 4) % 4) == 0 &&
                      mbedtls_md5_update(&context, kReportDigestTrailer, kReportDigestTrailerSize) == 0 &&
                      mbedtls_md5_finish(&context, digest) == 0;
  mbedtls_md5_free(&context);
  return hashed;
}
