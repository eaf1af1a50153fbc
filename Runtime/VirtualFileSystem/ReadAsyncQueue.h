#pragma once

#include <atomic>
#include <cstdint>

#include "Modules/NativeKernel/Locks/ReentrantLock.h"
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/PlatformThread.h"
#include "Runtime/VirtualFileSystem/AsyncReadPool.h"
#include "Runtime/VirtualFileSystem/QueuedReadList.h"
#include "Runtime/VirtualFileSystem/Semaphore.h"

// Background file reads: any thread queues a read, one worker thread,
// started by the first request, performs them one at a time and reports
// each through its callback, high-priority requests first. Records come from
// a pool made in advance, so a request allocates nothing in the steady state.
class ReadAsyncQueue {
 public:
  ReadAsyncQueue();
  ReadAsyncQueue(const ReadAsyncQueue&) = delete;
  ReadAsyncQueue& operator=(const ReadAsyncQueue&) = delete;

  // Returns at once. The callback runs exactly once: on the worker, or, once
  // the worker has been told to stop, as a failed read on whichever thread
  // finds the request left.
  void Enqueue(LocalFileSystemHandler* handler, QueuedReadFunction readFunction, FileEntry& entry,
               const AsyncReadRequest& request);

  // The worker's stop flag is the only way out of its loop.
  PlatformThread& worker() { return worker_; }

 private:
  static constexpr int kPooledRecords = 32;

  static unsigned ProcessReadEntry(void* queue);
  unsigned ProcessRead();
  void StartWorkerOnce();
  QueuedRead* TakeNext();
  void Serve(QueuedRead* record);
  void Complete(QueuedRead* record, uint64_t bytesRead, uint8_t status);
  // Fails every request still queued; returns once both lists are empty.
  void FailQueuedReads();
  bool WorkerWillNotServe() const;

  QueuedReadList normalQueue_;
  QueuedReadList highQueue_;
  Semaphore wakeup_;
  PlatformThread worker_;
  ReentrantLock startLock_;
  std::atomic<bool> started_{false};
  AsyncReadPool* pool_;
  MemoryLabel label_ = kMemFileSystem;
  // Set by the worker once it has seen its stop flag.
  std::atomic<bool> stopped_{false};
};
