#pragma once

#include <cstddef>

namespace kernlib {

// The library links no C runtime: these back memcpy, memmove, memset and
// memcmp in kernlib.dll, which the compiler may call from any code.
void* CopyBytes(void* destination, const void* source, size_t count);
void* MoveBytes(void* destination, const void* source, size_t count);
void* FillBytes(void* destination, int value, size_t count);
int CompareBytes(const void* left, const void* right, size_t count);

}  // namespace kernlib
