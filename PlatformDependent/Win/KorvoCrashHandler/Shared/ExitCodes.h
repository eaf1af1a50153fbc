#pragma once

#include <cstdint>

// Process exit codes of the crash handler (the mode's result as a 32-bit
// value).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // COM set-up failed, or a bug reporter was started
inline constexpr int kExitUsageError = -900;
inline constexpr int kExitOpenProcessFailed = -899;
inline constexpr int kExitCreateEventFailed = -898;
inline constexpr int kExitWaitFailed = -897;
inline constexpr int kExitNoGameExitCode = -896;
inline constexpr int kExitReadCrashRecordFailed = -895;
inline constexpr int kExitBadCrashRecord = -894;
inline constexpr int kExitNoStandardInput = -892;
inline constexpr int kExitMessageReaderFailed = -891;
// Set with TerminateProcess, so no cleanup runs after them.
inline constexpr uint32_t kExitInvalidParameter = 0x80070057;
inline constexpr uint32_t kExitAbort = 0x80004005;
