/*
 * Drives ReadAsyncQueue from one or many threads and checks that each request's callback runs
 * once, in the right order and on the right thread. The tests pass a null handler and read
 * functions that touch no file, so only the queue's own behaviour counts. All but the first test
 * use Record as the callback, which finds its Completions through a Tag and signals the waiting
 * test after the last expected result. Tags and completions are locals, so a test has to wait for
 * its callbacks before it returns.
 */
#include "Runtime/VirtualFileSystem/ReadAsyncQueue.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "tests/support/ThreadDescription.h"

namespace {

// The queue lives as long as the process, as the file system's own does:
// its worker is never joined.
ReadAsyncQueue& NewQueue() { return *new ReadAsyncQueue; }

// Claims the full size without writing to the buffer, which is why the requests can pass a null
// one.
bool ReadEverything(LocalFileSystemHandler*, FileEntry&, uint64_t*, uint64_t size, void*, uint64_t* bytesRead,
                    uint32_t) {
  *bytesRead = size;
  return true;
}

// Gathers what Record reports: each callback adds one element to each vector, in order of
// completion.
struct Completions {
  std::mutex lock;
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::vector<uint8_t> statuses;
  // A manual-reset event stays set, so Wait also succeeds when the last callback ran before it.
  HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Has to be set before the requests it covers, and counts all callbacks since construction.
  size_t expected = 0;
  ~Completions() { CloseHandle(allDone); }

  // The time limit turns a lost callback into a failed test instead of a hang.
  bool Wait() { return WaitForSingleObject(allDone, 30000) == WAIT_OBJECT_0; }
};

struct Tag {
  Completions* completions;
  int id;
};

void Record(uint64_t, uint8_t status, void* userData) {
  Tag* tag = static_cast<Tag*>(userData);
  // Callbacks can come from the worker or, once it is stopped, from the thread that enqueues.
  std::lock_guard<std::mutex> hold(tag->completions->lock);
  tag->completions->order.push_back(tag->id);
  tag->completions->threads.push_back(GetCurrentThreadId());
  tag->completions->statuses.push_back(status);
  // The vectors are filled before the signal, so the waiting test finds them complete.
  if (tag->completions->order.size() == tag->completions->expected) SetEvent(tag->completions->allDone);
}

AsyncReadRequest RequestFor(Tag* tag, uint8_t priority = 0) { return {0, 16, nullptr, Record, tag, 0, priority}; }

size_t ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 thread{};
  // Thread32First fails unless the size is set beforehand.
  thread.dwSize = sizeof(thread);
  size_t count = 0;
  // The snapshot holds the threads of the whole system, hence the comparison of the owner.
  for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
    count += thread.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

TEST(ReadAsyncQueue, EveryRequestOfManyProducersCompletesOnce) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 10000;
  ReadAsyncQueue& queue = NewQueue();
  FileEntry entry;
  std::vector<std::atomic<int>> calls(kProducers * kPerProducer);
  std::atomic<int> total{0};
  HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Counter {
    std::atomic<int>* calls;
    std::atomic<int>* total;
    HANDLE allDone;
  };
  // Sized once and never grown, so the addresses passed as user data stay valid.
  std::vector<Counter> counters(kProducers * kPerProducer);
  auto count = [](uint64_t, uint8_t status, void* userData) {
    Counter* counter = static_cast<Counter*>(userData);
    // A failed request adds to the total but not to its own calls, so the wait still ends and the
    // mismatch shows up in the count of wrong ones.
    if (status == kAsyncReadComplete) counter->calls->fetch_add(1);
    // fetch_add returns the old value; with one added, exactly one callback sees 80000 and
    // signals.
    if (counter->total->fetch_add(1) + 1 == kProducers * kPerProducer) SetEvent(counter->allDone);
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const int id = p * kPerProducer + i;
        counters[id] = {&calls[id], &total, allDone};
        // Priorities alternate, so both kinds are under load together.
        queue.Enqueue(nullptr, ReadEverything, entry, {0, 8, nullptr, count, &counters[id], 0, uint8_t(i % 2)});
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_EQ(WaitForSingleObject(allDone, 60000), WAIT_OBJECT_0) << total.load() << " completed";
  CloseHandle(allDone);
  int wrong = 0;
  for (const std::atomic<int>& c : calls) wrong += c.load() != 1;
  EXPECT_EQ(wrong, 0);
  // A surplus callback would come after the signal; the pause gives it time to show in the total.
  Sleep(50);
  EXPECT_EQ(total.load(), kProducers * kPerProducer) << "no callback runs twice";
}

// Holds the worker inside one read: entered says that it has arrived, release lets it go on.
struct Gate {
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Gate() {
    CloseHandle(entered);
    CloseHandle(release);
  }
};
// A global because the read function gets no user data. It must be set before the request is
// queued.
Gate* gGate = nullptr;

bool ReadWhenReleased(LocalFileSystemHandler*, FileEntry&, uint64_t*, uint64_t size, void*, uint64_t* bytesRead,
                      uint32_t) {
  SetEvent(gGate->entered);
  WaitForSingleObject(gGate->release, 30000);
  *bytesRead = size;
  return true;
}

TEST(ReadAsyncQueue, HighPriorityRequestsGoFirst) {
  ReadAsyncQueue& queue = NewQueue();
  FileEntry entry;
  Gate gate;
  gGate = &gate;
  Completions completions;
  completions.expected = 5;
  Tag tags[5] = {{&completions, 0}, {&completions, 1}, {&completions, 2}, {&completions, 3}, {&completions, 4}};
  queue.Enqueue(nullptr, ReadWhenReleased, entry, RequestFor(&tags[0]));
  // Until the worker is inside the first read, a later request could still be served before it.
  ASSERT_EQ(WaitForSingleObject(gate.entered, 30000), WAIT_OBJECT_0);
  for (int i = 1; i <= 3; ++i) queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&tags[i]));
  queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&tags[4], 1));
  SetEvent(gate.release);
  ASSERT_TRUE(completions.Wait());
  // Request 0 was already being read. Request 4, queued last but with priority, passes the three
  // that wait, and those keep their order.
  EXPECT_EQ(completions.order, (std::vector<int>{0, 4, 1, 2, 3}));
  gGate = nullptr;
}

TEST(ReadAsyncQueue, SimultaneousFirstRequestsStartOneNamedWorker) {
  ReadAsyncQueue& queue = NewQueue();
  FileEntry entry;
  constexpr int kThreads = 8;
  Completions completions;
  completions.expected = kThreads;
  std::vector<Tag> tags;
  // All tags are in place before an address is taken, since growing the vector could move them.
  for (int i = 0; i < kThreads; ++i) tags.push_back({&completions, i});
  const size_t threadsBefore = ThreadsOfThisProcess();
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> producers;
  for (int i = 0; i < kThreads; ++i) {
    producers.emplace_back([&, i] {
      // All producers wait for one event, so that their first requests arrive as close together as
      // possible.
      WaitForSingleObject(go, INFINITE);
      queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&tags[i]));
    });
  }
  SetEvent(go);
  for (std::thread& producer : producers) producer.join();
  CloseHandle(go);
  ASSERT_TRUE(completions.Wait());
  // The producers are joined by now, so the one extra thread is the worker.
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore + 1);
  for (DWORD thread : completions.threads) EXPECT_EQ(thread, completions.threads[0]);
  HANDLE worker = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, completions.threads[0]);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(ThreadDescription(worker), L"ReadAsyncQueue Thread");
  CloseHandle(worker);
}

TEST(ReadAsyncQueue, RequestsAfterTheWorkerStoppedStillCompleteOnceAsFailed) {
  ReadAsyncQueue& queue = NewQueue();
  FileEntry entry;
  Completions completions;
  completions.expected = 1;
  Tag first{&completions, 0};
  queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&first));
  ASSERT_TRUE(completions.Wait());

  queue.worker().RequestStop();
  // The event is still set from the first request. The new expected count of 3 includes that first
  // completion.
  ResetEvent(completions.allDone);
  completions.expected = 3;
  Tag woken{&completions, 1};
  queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&woken));
  // Looks up to 200 times, 10 ms apart, so the worker has about two seconds to end.
  for (int i = 0; i < 200 && queue.worker().IsRunning(); ++i) Sleep(10);
  EXPECT_FALSE(queue.worker().IsRunning());
  Tag late{&completions, 2};
  queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&late));
  ASSERT_TRUE(completions.Wait());
  EXPECT_EQ(completions.order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(completions.statuses, (std::vector<uint8_t>{kAsyncReadComplete, kAsyncReadFailed, kAsyncReadFailed}));
  // With the worker gone, Enqueue itself runs the callback, on the caller's thread.
  EXPECT_EQ(completions.threads[2], GetCurrentThreadId());
}

TEST(ReadAsyncQueue, StopBeforeTheFirstRequestFailsItOnTheCallingThread) {
  ReadAsyncQueue& queue = NewQueue();
  FileEntry entry;
  // No request has been made yet, so Enqueue meets a stop that came before any work.
  queue.worker().RequestStop();
  Completions completions;
  completions.expected = 1;
  Tag tag{&completions, 0};
  queue.Enqueue(nullptr, ReadEverything, entry, RequestFor(&tag));
  ASSERT_TRUE(completions.Wait());
  EXPECT_EQ(completions.statuses[0], kAsyncReadFailed);
  EXPECT_EQ(completions.threads[0], GetCurrentThreadId());
  EXPECT_FALSE(queue.worker().IsRunning());
}

}  // namespace
