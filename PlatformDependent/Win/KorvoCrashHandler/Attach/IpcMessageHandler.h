#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Modules/NativeKernel/Locks/ReentrantLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// Applies the game's messages to the configuration, one command at a time
// under its lock. The reader thread is the only writer; the main thread
// reads through a copy taken under the same lock.
class IpcMessageHandler {
 public:
  explicit IpcMessageHandler(CrashHandlerConfig* config) : config_(config) {}
  virtual ~IpcMessageHandler() = default;
  IpcMessageHandler(const IpcMessageHandler&) = delete;
  IpcMessageHandler& operator=(const IpcMessageHandler&) = delete;

  // `data` holds `size` bytes of NUL-ended strings (the last byte is NUL):
  // the command, then its parameters.
  virtual void HandleMessage(const char* data, size_t size);

  void DispatchCommand(const char* const* strings, int count);

  // Every field but the log ring, which the copy shares with the original.
  CrashHandlerConfig CopyConfig();

 private:
  CrashHandlerConfig* config_;
  ReentrantLock lock_;
};

// No command takes more strings than this, the command included.
inline constexpr size_t kMaxMessageStrings = 5;

// The strings of a payload whose last byte is NUL; "A\0\0B\0" gives A, "", B.
// Splitting stops after `limit` strings, so a frame of NUL bytes costs no
// more than its own size; `more` tells whether any were left.
std::vector<const char*> SplitPayload(const char* data, size_t size, size_t limit, bool* more);

void PrintCorruptMessage(const char* text, const char* const* strings, int count);

// Paths from the game use '/'; every platform call wants '\'.
std::string NormalizePath(std::string path);
