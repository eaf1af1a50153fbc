/*
 * Carries reads from any thread to one worker. Enqueue fills a pooled record, pushes it on one of
 * two lists and signals; the worker takes it, runs its read function and hands the outcome to the
 * callback, after which the record returns to the pool. Once the worker stops, leftover requests
 * are failed by the worker itself or by the thread that queued too late.
 */
#include "Runtime/VirtualFileSystem/ReadAsyncQueue.h"

#include "Runtime/Logging/DebugMessage.h"
#include "Runtime/Strings/StringOperations.h"
#include "Runtime/VirtualFileSystem/FileEntry.h"

ReadAsyncQueue::ReadAsyncQueue() : pool_(new AsyncReadPool) {
  worker_.SetPriority(PlatformThread::kPriorityNormal);
  for (int i = 0; i < kPooledRecords; ++i) pool_->Push(new QueuedRead);
}

void ReadAsyncQueue::Enqueue(LocalFileSystemHandler* handler, QueuedReadFunction readFunction, FileEntry& entry,
                             const AsyncReadRequest& request) {
  StartWorkerOnce();
  QueuedRead* record = pool_->Pop();
  // An empty pool isn't an error: the extra record joins the pool after its read, so the pool
  // grows to the peak demand.
  if (record == nullptr) record = new QueuedRead;
  record->handler = handler;
  record->readFunction = readFunction;
  // Only the address is kept, so the entry must stay alive until the callback has run.
  record->entry = &entry;
  record->request = request;
  (request.priority == 1 ? highQueue_ : normalQueue_).Push(record);
  // The signal must follow the push, or the worker could wake, find nothing and sleep again with
  // the record queued.
  wakeup_.Signal();
  // A worker that stopped after this request was pushed won't serve it.
  if (WorkerWillNotServe()) FailQueuedReads();
}

void ReadAsyncQueue::StartWorkerOnce() {
  if (started_.load()) return;
  ReentrantLockScope scope(startLock_);
  // Checked again under the lock, since another thread may have started the worker meanwhile. A
  // stop requested before the first read keeps the thread from starting at all.
  if (started_.load() || worker_.IsStopRequested()) return;
  worker_.SetName("ReadAsyncQueue Thread");
  worker_.Run(&ProcessReadEntry, this);
  started_.store(true);
}

bool ReadAsyncQueue::WorkerWillNotServe() const {
  return stopped_.load() || (!started_.load() && worker_.IsStopRequested());
}

unsigned ReadAsyncQueue::ProcessReadEntry(void* queue) { return static_cast<ReadAsyncQueue*>(queue)->ProcessRead(); }

unsigned ReadAsyncQueue::ProcessRead() {
  while (!worker_.IsStopRequested()) {
    if (QueuedRead* record = TakeNext())
      Serve(record);
    else
      wakeup_.Wait();
  }
  // The flag must be set before draining. A request pushed after the drain then sees it in Enqueue
  // and is failed there; in the opposite order it could slip in between and never be answered.
  stopped_.store(true);
  FailQueuedReads();
  return 0;
}

QueuedRead* ReadAsyncQueue::TakeNext() {
  QueuedRead* record = highQueue_.Take();
  return record != nullptr ? record : normalQueue_.Take();
}

void ReadAsyncQueue::Serve(QueuedRead* record) {
  const AsyncReadRequest& request = record->request;
  uint64_t bytesRead = 0;
  uint64_t offset = request.offset;
  uint8_t status = kAsyncReadFailed;
  if (record->readFunction(record->handler, *record->entry, &offset, request.size, request.buffer, &bytesRead,
                           request.flags)) {
    // With 100 bytes asked and 60 read the status is truncated, and becomes failed below unless
    // the request allows truncation. The callback still receives the 60.
    status = bytesRead >= request.size ? kAsyncReadComplete : kAsyncReadTruncated;
  }
  if (status == kAsyncReadTruncated && !(request.flags & kFileReadAsyncAllowTruncation)) {
    const EngineString message = FormatToEngineString(
        "Truncation was encountered which is not allowed if kFileReadAsyncAllowTruncation is not specified - %s",
        record->entry->path);
    LogDebugMessage(
        DebugMessageRecord(message.c_str(), {"Runtime/VirtualFileSystem/ReadAsyncQueue", "ProcessRead", __LINE__, 0},
                           kDebugModeLog));
    status = kAsyncReadFailed;
  }
  Complete(record, bytesRead, status);
}

void ReadAsyncQueue::Complete(QueuedRead* record, uint64_t bytesRead, uint8_t status) {
  // The callback comes first because a record in the pool can be refilled by another thread at
  // once.
  record->request.callback(bytesRead, status, record->request.userData);
  pool_->Push(record);
}

void ReadAsyncQueue::FailQueuedReads() {
  while (highQueue_.HasRecords() || normalQueue_.HasRecords()) {
    // Null doesn't mean empty here: another thread may be taking, or a producer may not have
    // linked its record yet, so the loop yields and tries again.
    if (QueuedRead* record = TakeNext())
      Complete(record, 0, kAsyncReadFailed);
    else
      PlatformThread::Sleep(0);
  }
}
