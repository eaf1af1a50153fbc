#pragma once

#include <cstdint>

// The fixed file version of an image on disk, the most significant of its
// four 16-bit parts first; 0 when the image has none or it cannot be read.
uint64_t ReadFileVersion(const char* imagePath);
