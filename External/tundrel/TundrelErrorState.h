#pragma once

#include <cstdint>

// Error codes of the base library.
inline constexpr uint32_t kTundrelErrorOutOfMemory = 0x1000000;
inline constexpr uint32_t kTundrelErrorThreadLocalSlot = 0x1000001;
inline constexpr uint32_t kTundrelErrorInvalidAddress = 0x1000002;
inline constexpr uint32_t kTundrelErrorInvalidAlignment = 0x2000000;
inline constexpr uint32_t kTundrelErrorInvalidPageSize = 0x2000001;
inline constexpr uint32_t kTundrelErrorInvalidPageCount = 0x2000002;
inline constexpr uint32_t kTundrelErrorInvalidPageState = 0x2000003;
inline constexpr uint32_t kTundrelErrorUnknown = 0xFFFFFFFF;

inline constexpr uint32_t kTundrelNativeErrorNone = 0;
inline constexpr uint32_t kTundrelNativeErrorWindows = 1;

// Where the first failure of a chain of base-library calls happened. Later
// failures leave it alone, so the caller learns the cause, not a symptom.
struct TundrelErrorState {
  const char* sourceFile = nullptr;
  const char* functionName = nullptr;
  int32_t line = 0;
  uint64_t nativeErrorCode = 0;
  uint32_t errorCode = 0;
  uint32_t nativeErrorKind = kTundrelNativeErrorNone;
};

// Records `code` unless `state` already holds an error.
void Tundrel_ErrorState_Record(TundrelErrorState* state, uint32_t code, const char* sourceFile,
                               const char* functionName, int32_t line);
