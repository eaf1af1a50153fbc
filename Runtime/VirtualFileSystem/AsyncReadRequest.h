#pragma once

#include <cstdint>

enum AsyncReadStatus : uint8_t {
  kAsyncReadComplete = 0,
  kAsyncReadFailed = 2,
  kAsyncReadTruncated = 4,
};

enum AsyncReadFlags : uint32_t {
  kFileReadAsyncAllowTruncation = 2,  // a short read completes as truncated
};

// One background read. The buffer must stay valid, and the entry open,
// until the callback has run; it runs exactly once.
struct AsyncReadRequest {
  using Callback = void (*)(uint64_t bytesRead, uint8_t status, void* userData);

  uint64_t offset;
  uint64_t size;
  void* buffer;
  Callback callback;
  void* userData;
  uint32_t flags;
  uint8_t priority;  // 1 is high; anything else normal
};
