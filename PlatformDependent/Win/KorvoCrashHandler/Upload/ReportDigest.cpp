/*
 * Computes an MD5 over a cached report, zero padding up to a multiple of four bytes and a fixed
 * trailer. Padding and trailer exist in the buffer only while hashing, so the caller gets back the
 * file's own bytes with the digest.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/ReportDigest.h"

#include <windows.h>

#include <mbedtls/md5.h>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashFileUtilities.h"

const uint8_t kReportDigestTrailer[kReportDigestTrailerSize] = {
    'K', 'o', 'r', 'v', 'o', 'C', 'r', 'a', 's', 'h', 'R', 'e', 'p', 'o', 'r', 't',
    'D', 'i', 'g', 'e', 's', 't', 'T', 'r', 'a', 'i', 'l', 'e', 'r', ' ', 'v', '1'};

namespace {

// A file whose attributes can't be read is refused like one that is too large.
bool IsWithinSizeBound(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return false;
  const uint64_t size = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  return size <= kMaxCachedReportBytes;
}

}  // namespace

bool ComputeReportDigest(const std::wstring& path, std::vector<uint8_t>& bytes,
                         uint8_t (&digest)[kReportDigestSize]) {
  bytes.clear();
  if (!IsWithinSizeBound(path) || !ReadWholeFile(path, bytes)) return false;
  const size_t fileLength = bytes.size();
  // Rounds up to a multiple of four: 5 bytes become 8, and 8 stay 8.
  bytes.resize((fileLength + 3) / 4 * 4, 0);
  bytes.insert(bytes.end(), kReportDigestTrailer, kReportDigestTrailer + kReportDigestTrailerSize);
  const bool hashed = mbedtls_md5(bytes.data(), bytes.size(), digest) == 0;
  // Done whether or not the hash succeeded.
  bytes.resize(fileLength);
  return hashed;
}
