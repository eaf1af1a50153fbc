#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One resolved frame of a walk; every text is NUL-terminated and cut at its
// capacity. Reused for every frame of a walk.
struct CallstackEntry {
  uint64_t pc = 0;
  char name[1024] = {};
  char undecoratedName[1024] = {};
  uint32_t lineNumber = 0;
  char lineFileName[1024] = {};
  const char* symbolType = nullptr;
  char moduleName[1024] = {};
  uint64_t imageBase = 0;
  char loadedImageName[1024] = {};
  uint32_t isManaged = 0;
  char pdbId[41] = {};
  char pdbPath[1024] = {};
  char managedImagePath[1024] = {};
};

// Copies `text` into a fixed field, cut at its capacity.
template <size_t N>
void CopyEntryText(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text != nullptr ? text : "");
}
