#pragma once

#include <cstdint>

// Meta flags of a transfer, shared by JSONWrite and JSONRead; a flag set
// for a record holds for its nested transfers.
enum JSONMetaFlags : int32_t {
  kJSONUInt32FromBoolText = 0x100,   // unsigned 32-bit reads take "true" and "false"
  kJSONUInt64AsHexText = 0x1000000,  // unsigned 64-bit values as 16 hexadecimal digits
};
