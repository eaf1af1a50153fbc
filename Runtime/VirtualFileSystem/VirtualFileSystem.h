#pragma once

#include <cstdint>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/VirtualFileSystem/ReaderWriterLock.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystemTypes.h"

class LocalFileSystemHandler;
class ReadAsyncQueue;

// The process-wide entry point of the file-system layer: it owns the
// handlers, picks the one that serves a path and makes paths absolute.
// Mounted handlers are asked first, newest first; this program mounts none,
// so every path ends at the local handler.
class VirtualFileSystem {
 public:
  // Asked whether the process may go on when a per-thread error slot
  // cannot be had; without a callback, or when it says no, the process ends.
  using ErrorCallbackFunction = bool (*)(uint32_t code, void* context);
  static ErrorCallbackFunction ErrorCallback;
  static void* ErrorCallbackContext;

  // Relative paths are joined to it. Nothing sets it, so they stay relative
  // and the platform resolves them against the working directory.
  static char currentDirectory[kMaxEnginePathBytes + 1];

  explicit VirtualFileSystem(MemoryLabel label);
  VirtualFileSystem(const VirtualFileSystem&) = delete;
  VirtualFileSystem& operator=(const VirtualFileSystem&) = delete;

  LocalFileSystemHandler* HandlerForPath(StringView path);
  EngineString ResolvePath(StringView path);

  LocalFileSystemHandler* localHandler() const { return localHandler_; }
  ReadAsyncQueue* readQueue() const { return readQueue_; }

 private:
  LocalFileSystemHandler* defaultHandler_ = nullptr;
  LocalFileSystemHandler* localHandler_ = nullptr;
  DynamicArray<LocalFileSystemHandler*> mountedHandlers_;
  ReadAsyncQueue* readQueue_ = nullptr;
  // Guards mountedHandlers_.
  ReaderWriterLock lock_;
};

// Created on first use and never destroyed.
VirtualFileSystem* GetVirtualFileSystem();

bool DeleteRecursive(StringView path);
bool DirectoryExists(StringView path);
// Creates one folder level, marked not content indexed. True when the folder
// exists afterwards; a file of that name is a failure.
bool CreateDirectoryIfMissing(StringView path);
// Creates the folder and every missing parent. Backslashes are accepted.
bool CreateDirectoryRecursive(StringView path);
