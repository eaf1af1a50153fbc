#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kReportDigestSize = 16;
inline constexpr size_t kReportDigestTrailerSize = 32;
// A cached report is read whole into memory; anything bigger than this is
// not a report this handler wrote.
inline constexpr uint64_t kMaxCachedReportBytes = uint64_t{1} << 30;

// Appended (after zero padding to a multiple of 4) to the report's bytes
// before they are hashed; the same for writing and checking.
extern const uint8_t kReportDigestTrailer[kReportDigestTrailerSize];

// The MD5 digest of a cached report's bytes as its sidecar records it.
bool ComputeReportDigest(const uint8_t* data, size_t size, uint8_t (&digest)[kReportDigestSize]);
