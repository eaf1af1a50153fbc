#pragma once

#include <cstdint>

// What the Mono runtime stand-in reads in the inspected process, laid out
// there by the test or the test game: JIT function tables chained by
// handle, and the names of managed methods by code range.
namespace MonoStandIn {

// A table handle is the address of one of these.
struct Table {
  uint64_t next;         // the next table's handle, 0 after the last
  uint64_t begin;        // code range [begin, end)
  uint64_t end;
  uint64_t entries;      // address of entryCount RUNTIME_FUNCTION records
  uint64_t entryCount;
  uint64_t describable;  // 0: the library fails to describe this table
};

struct Method {
  uint64_t begin;  // code range [begin, end)
  uint64_t end;
  char className[64];
  char methodName[64];
  char moduleName[64];
  char imagePath[260];
};

// At the frame-details address.
struct Frames {
  uint64_t methodCount;
  uint64_t methods;  // address of methodCount Method records
};

}  // namespace MonoStandIn
