/*
 * Wraps XXH32, so users of the header need no xxhash.h.
 */
#include "Runtime/Containers/HashFunctions.h"

#include <xxhash.h>

uint32_t HashStringBytes(const void* data, size_t length) { return XXH32(data, length, kStringHashSeed); }
