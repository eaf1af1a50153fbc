#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The gzip stream of `data` (deflate level 6). False on a zlib failure, with
// `out` left empty.
bool GzipCompress(const void* data, size_t size, std::vector<uint8_t>& out);
