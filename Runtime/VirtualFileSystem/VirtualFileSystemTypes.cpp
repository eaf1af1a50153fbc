/*
 * The range test comes before the cast because afterwards a size of 2^63 would be
 * indistinguishable from a negative offset; the message is only logged, and the caller still gets
 * a result.
 */
#include "Runtime/VirtualFileSystem/VirtualFileSystemTypes.h"

#include <limits>

#include "Runtime/Logging/DebugMessage.h"

int64_t CastToInt64(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    const DebugMessageRecord record(
        "Value cannot be stored by type cast target: exceeds maximum representable value. Result will be truncated.",
        {"Runtime/VirtualFileSystem/VirtualFileSystemTypes", "Cast", __LINE__, 0});
    LogDebugMessage(record);
  }
  return static_cast<int64_t>(value);
}
