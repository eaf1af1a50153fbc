/*
 * Runs each disposal job on containers made through different allocator references and checks
 * which frees it issues, in what order and with what arguments. ForEachCase supplies a reference
 * and says whether the container has a buffer; DisposalFixture makes the memory and records
 * allocator traffic. A test fills the record, snapshots it, has the recorder watch it and lists
 * the expected frees, each with the bytes the record should hold at that moment. Only then does it
 * run the job and compare. The final tests cover null containers, which must abort without freeing
 * anything.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kernlib/runtime/DisposalJobs.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/AllocationRecorder.h"

KERNLIB_ISA_BEGIN
namespace {

struct RefCase {
  const char* name;
  AllocatorRef ref;
};

// Index 1 is listed because the two ways of freeing differ on it, nonzero versions because one way
// drops them, and 64 and 70 because DisposalFixture registers recording custom allocators there.
const RefCase kRefCases[] = {
    {"None", {0, 0}},    {"OwnsNothing", {1, 0}}, {"Versioned", {4, 7}},
    {"Scratch", {2, 0}}, {"FirstCustom", {64, 2}}, {"Custom", {70, 3}},
};

// What one free should look like: the allocator it reaches and the bytes
// of the watched container record at that moment.
struct ExpectedFree {
  AllocationEvent::Kind kind;
  void* pointer;
  // Compared for engine frees only; a custom free is judged by `block` instead.
  uint32_t word;
  AllocationBlock block;
  // Shows whether a job cleared the record before or after this free, which the order of the frees
  // alone would not reveal.
  std::vector<uint8_t> watchedBytes;
};

// Comparing raw bytes also covers fields that a test does not name, such as ones a job must leave
// alone. Padding counts too.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(bytes, bytes + sizeof(T));
}

// `items` stays zero, which marks the request as a free; the number of items the block held goes
// into allocatedItems.
AllocationBlock CustomFree(void* pointer, AllocatorRef ref, int32_t itemSize, int32_t held,
                           uint8_t log2Alignment) {
  AllocationBlock block = {};
  block.pointer = pointer;
  block.allocator = ref;
  block.bytesPerItem = itemSize;
  block.allocatedItems = held;
  block.log2Alignment = log2Alignment;
  return block;
}

// A free through AllocatorRef::Reallocate with the full reference: the
// custom allocator sees one item of the given size and log2 alignment 6;
// the engine sees the whole allocator word (word 0 for index 0).
void ExpectReallocateFree(std::vector<ExpectedFree>& out, void* pointer, AllocatorRef ref,
                          int32_t itemSize, std::vector<uint8_t> watched) {
  if (ref.IsCustom()) {
    out.push_back(
        {AllocationEvent::kCustom, pointer, 0, CustomFree(pointer, ref, itemSize, 1, 6), watched});
  } else {
    out.push_back({AllocationEvent::kEngineFree, pointer, ref.Word(), {}, watched});
  }
}

// A free that reaches the allocator directly: the engine with the index
// alone, index 1 skipped, a custom allocator with the items held.
void ExpectDirectFree(std::vector<ExpectedFree>& out, void* pointer, AllocatorRef ref,
                      int32_t itemSize, int32_t held, uint8_t log2Alignment,
                      std::vector<uint8_t> watched) {
  if (ref.IsCustom()) {
    out.push_back({AllocationEvent::kCustom, pointer, 0,
                   CustomFree(pointer, ref, itemSize, held, log2Alignment), watched});
  } else if (ref.index != 1) {
    // The version is dropped: for {4, 7} the engine sees 4 here but 4 | 7 << 16 = 458756 in
    // ExpectReallocateFree. Index 0 still reaches the engine, as word 0.
    out.push_back({AllocationEvent::kEngineFree, pointer, ref.index, {}, watched});
  }
}

// Makes the containers of one case through the case's reference and frees,
// at the end, whatever the job under test left alone.
class DisposalFixture {
 public:
  // Both custom indexes used by kRefCases must be registered before Make allocates through them.
  DisposalFixture(korvo::test::EngineHost& host, AllocatorRef ref) : ref(ref), recorder(host) {
    recorder.RegisterRecordingCustom(64);
    recorder.RegisterRecordingCustom(70);
  }
  ~DisposalFixture() {
    std::set<void*> freed;
    // Make clears the events, so these are the frees issued since setup ended. Blocks among them
    // must not be freed a second time.
    for (const AllocationEvent& event : recorder.events) freed.insert(event.pointer);
    // The watch ends before the cleanup frees. The watched record may be gone already, either
    // freed by the job or a local of the test that was destroyed before the fixture, and each
    // recorded free would read it.
    recorder.Watch(nullptr, 0);
    for (const Made& made : made_) {
      if (freed.count(made.pointer) == 0) {
        AllocatorRef::Reallocate(made.pointer, 1, 0, made.ref.index, made.ref.version,
                                 BackingAllocator::kNone, 1, 1);
      }
    }
  }

  // `byIndex`: for a block that the job frees with the index alone, so the
  // engine sees the same allocator word at both ends.
  template <typename T>
  T* Make(size_t bytes = sizeof(T), bool byIndex = false) {
    // Engine allocation and free must name the same word, so a block that will be freed by index
    // alone is also made with version 0.
    const AllocatorRef madeRef = byIndex ? AllocatorRef{ref.index, 0} : ref;
    void* memory = AllocatorRef::Reallocate(nullptr, 0, 1, madeRef.index, madeRef.version,
                                            BackingAllocator::kNone, int64_t(bytes), 64);
    // Zeroed memory gives every unset field a known value, and a queue block a null link.
    std::memset(memory, 0, bytes);
    made_.push_back({memory, madeRef});
    // Drops the allocation just recorded, leaving the recorder empty for the job when the last
    // Make returns.
    recorder.Clear();
    return static_cast<T*>(memory);
  }

  void ExpectFrees(const std::vector<ExpectedFree>& expected) {
    // Stops here on a different count, since the loop indexes both lists in step.
    ASSERT_EQ(recorder.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("free " + std::to_string(i));
      const AllocationEvent& event = recorder.events[i];
      EXPECT_EQ(event.kind, expected[i].kind);
      EXPECT_EQ(event.pointer, expected[i].pointer);
      if (event.kind == AllocationEvent::kEngineFree) {
        EXPECT_EQ(event.word, expected[i].word);
      } else {
        EXPECT_EQ(BytesOf(event.block), BytesOf(expected[i].block));
      }
      EXPECT_EQ(event.watchedBytes, expected[i].watchedBytes);
    }
  }

  AllocatorRef ref;
  AllocationRecorder recorder;

 private:
  struct Made {
    void* pointer;
    // The reference the block was made with, which can lack the version of the fixture's own.
    AllocatorRef ref;
  };
  std::vector<Made> made_;
};

// The jobs declare their fourth parameter as JobRangeRecord*, so the pointer is cast to the
// runner's function type.
void RunJob(void (*job)(void*, void*, void*, JobRangeRecord*, int32_t), void* jobData) {
  korvo::test::JobRunner::RunSingle(reinterpret_cast<korvo::test::JobFunction>(job), jobData);
}

// A container that owned its buffer loses its reference along with it; one that did not keeps the
// reference it had.
AllocatorRef RefAfterOwnedFree(AllocatorRef ref) {
  return ref.OwnsBuffer() ? AllocatorRef{0, 0} : ref;
}

using KERNLIB_SUITE(DisposalJobs) = KernelTest;

// Runs a disposal case for every kind of reference, with and without a buffer.
void ForEachCase(const std::function<void(AllocatorRef, bool)>& body) {
  for (const RefCase& refCase : kRefCases) {
    for (bool bufferSet : {false, true}) {
      SCOPED_TRACE(std::string(refCase.name) + (bufferSet ? " with buffer" : " without buffer"));
      body(refCase.ref, bufferSet);
    }
  }
}

TEST_F(KERNLIB_SUITE(DisposalJobs), BitArrayFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    UnsafeBitArray* header = fixture.Make<UnsafeBitArray>();
    header->words = bufferSet ? fixture.Make<uint64_t>(64) : nullptr;
    header->length = 512;
    header->allocator = ref;
    // Taken before the job runs, because the header itself is freed by it.
    const UnsafeBitArray original = *header;
    fixture.recorder.Watch(header, sizeof(*header));

    std::vector<ExpectedFree> expected;
    // The header as it should look when its own free arrives. Without a buffer nothing changes;
    // with a buffer that the reference does not own, the pointer and length are still cleared
    // though no buffer free is expected.
    UnsafeBitArray cleared = original;
    if (bufferSet) {
      if (ref.OwnsBuffer()) {
        ExpectReallocateFree(expected, original.words, ref, 8, BytesOf(original));
      }
      cleared.words = nullptr;
      cleared.length = 0;
      cleared.allocator = RefAfterOwnedFree(ref);
    }
    ExpectReallocateFree(expected, header, ref, 24, BytesOf(cleared));

    // The reference travels beside the header, because the header's own copy may be {0, 0} by the
    // time the header is freed.
    BitArrayFreeJobData job = {header, ref};
    RunJob(&BitArrayFreeJob, &job);
    fixture.ExpectFrees(expected);
  });
}

// A list with a header of its own, made through the case's reference and
// holding `capacity` items of `itemSize` bytes when the buffer is set, then
// freed by `freeList`: the owned buffer first, then the header, each
// reaching the allocator directly.
void ExpectListFreedWithHeader(DisposalFixture& fixture, bool bufferSet, int32_t itemSize, int32_t length,
                               int32_t capacity, const std::function<void(UnsafeArrayList*)>& freeList) {
  const AllocatorRef ref = fixture.ref;
  // Both the list and its buffer are freed with the index alone, so both are made that way.
  UnsafeArrayList* list = fixture.Make<UnsafeArrayList>(sizeof(UnsafeArrayList), true);
  list->pointer = bufferSet ? fixture.Make<char>(size_t(itemSize) * capacity, true) : nullptr;
  list->length = bufferSet ? length : 0;
  list->capacity = bufferSet ? capacity : 0;
  list->allocator = ref;
  const UnsafeArrayList original = *list;
  fixture.recorder.Watch(list, sizeof(*list));

  std::vector<ExpectedFree> expected;
  UnsafeArrayList cleared = original;
  if (bufferSet) {
    if (ref.OwnsBuffer())
      ExpectDirectFree(expected, original.pointer, ref, itemSize, capacity, 2, BytesOf(original));
    cleared = {nullptr, 0, 0, RefAfterOwnedFree(ref), 0};
  }
  // The expected reference is still the original one although `cleared` may already hold {0, 0},
  // so the list's reference has to be read before the record is cleared. For index 1 no free is
  // expected and the fixture releases the list.
  ExpectDirectFree(expected, list, ref, 24, 1, 3, BytesOf(cleared));

  freeList(list);
  fixture.ExpectFrees(expected);
}

TEST_F(KERNLIB_SUITE(DisposalJobs), IntListFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    ExpectListFreedWithHeader(fixture, bufferSet, 4, 7, 10, [](UnsafeArrayList* list) {
      // The job data is just the pointer; the allocator comes from the list.
      HeaderPointer<UnsafeArrayList> job = {list};
      RunJob(&IntListFreeJob, &job);
    });
  });
}

TEST_F(KERNLIB_SUITE(DisposalJobs), FreeWithHeaderOfSixteenByteItems) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    // Called directly, without a job. The wider items change the reported item size to 16, while
    // the expected log2 alignment stays at 2.
    ExpectListFreedWithHeader(fixture, bufferSet, 16, 3, 5, &UnsafeArrayList::FreeWithHeader);
  });
}

TEST_F(KERNLIB_SUITE(DisposalJobs), TextFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    UnsafeText* text = fixture.Make<UnsafeText>();
    // The two blocks take different routes: the buffer is freed by index alone and so is made that
    // way, while the header is freed through the full reference.
    text->pointer = bufferSet ? fixture.Make<char>(33, true) : nullptr;
    text->length = bufferSet ? 20 : 0;
    text->capacity = bufferSet ? 33 : 0;
    text->allocator = ref;
    const UnsafeText original = *text;
    fixture.recorder.Watch(text, sizeof(*text));

    std::vector<ExpectedFree> expected;
    UnsafeText cleared = original;
    if (bufferSet) {
      if (ref.OwnsBuffer())
        ExpectDirectFree(expected, original.pointer, ref, 1, 33, 0, BytesOf(original));
      // The whole record is reset, and this must happen after the buffer's free, which still sees
      // the original bytes.
      cleared = {nullptr, 0, 0, RefAfterOwnedFree(ref), 0};
    }
    ExpectReallocateFree(expected, text, ref, 24, BytesOf(cleared));

    HeaderPointer<UnsafeText> job = {text};
    RunJob(&TextFreeJob, &job);
    fixture.ExpectFrees(expected);
  });
}

TEST_F(KERNLIB_SUITE(DisposalJobs), RingQueueFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    UnsafeRingQueue* queue = fixture.Make<UnsafeRingQueue>();
    queue->items = bufferSet ? fixture.Make<uint32_t>(64) : nullptr;
    queue->allocator = ref;
    // A pattern in the part of the record the job has no use for; it must be intact at both frees.
    std::memset(queue->unread, 0xA5, sizeof(queue->unread));
    const UnsafeRingQueue original = *queue;
    fixture.recorder.Watch(queue, sizeof(*queue));

    std::vector<ExpectedFree> expected;
    UnsafeRingQueue cleared = original;
    if (bufferSet) {
      if (ref.OwnsBuffer())
        ExpectReallocateFree(expected, original.items, ref, 4, BytesOf(original));
      // Just the pointer and the reference change. The rest of `cleared` keeps the pattern.
      cleared.items = nullptr;
      cleared.allocator = RefAfterOwnedFree(ref);
    }
    ExpectReallocateFree(expected, queue, ref, 32, BytesOf(cleared));

    HeaderPointer<UnsafeRingQueue> job = {queue};
    RunJob(&RingQueueFreeJob, &job);
    fixture.ExpectFrees(expected);
  });
}

// A queue data record with a chain of two blocks when the buffer is set.
UnsafeQueueData* MakeQueueData(DisposalFixture& fixture, bool withChain, void** blocks) {
  // Each block begins with a pointer to the next. The second block's link stays null from Make's
  // zeroing and so ends the chain. `blocks` receives both addresses in chain order and is left
  // untouched when no chain is wanted.
  UnsafeQueueData* data = fixture.Make<UnsafeQueueData>();
  if (withChain) {
    blocks[0] = fixture.Make<void*>(256);
    blocks[1] = fixture.Make<void*>(256);
    *static_cast<void**>(blocks[0]) = blocks[1];
    data->firstBlock = blocks[0];
  }
  return data;
}

TEST_F(KERNLIB_SUITE(DisposalJobs), QueueFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    UnsafeQueue* queue = fixture.Make<UnsafeQueue>();
    void* blocks[2] = {};
    queue->data = bufferSet ? MakeQueueData(fixture, true, blocks) : nullptr;
    queue->allocator = ref;
    const UnsafeQueue original = *queue;
    fixture.recorder.Watch(queue, sizeof(*queue));

    std::vector<ExpectedFree> expected;
    UnsafeQueue cleared = original;
    // There is no ownership test here: the chain and the data record are freed for every
    // reference, and the queue keeps its allocator afterwards. A block's link has to be read
    // before that block is freed.
    if (bufferSet) {
      ExpectReallocateFree(expected, blocks[0], ref, 16, BytesOf(original));
      ExpectReallocateFree(expected, blocks[1], ref, 16, BytesOf(original));
      // The data pointer is still in the queue during this free and is cleared only afterwards.
      ExpectReallocateFree(expected, original.data, ref, 32, BytesOf(original));
      cleared.data = nullptr;
    }
    ExpectReallocateFree(expected, queue, ref, 16, BytesOf(cleared));

    HeaderPointer<UnsafeQueue> job = {queue};
    RunJob(&QueueFreeJob, &job);
    fixture.ExpectFrees(expected);
  });
}

TEST_F(KERNLIB_SUITE(DisposalJobs), QueueDataFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    DisposalFixture fixture(host, ref);
    void* blocks[2] = {};
    UnsafeQueueData* data = MakeQueueData(fixture, bufferSet, blocks);
    const UnsafeQueueData original = *data;
    fixture.recorder.Watch(data, sizeof(*data));

    std::vector<ExpectedFree> expected;
    if (bufferSet) {
      ExpectReallocateFree(expected, blocks[0], ref, 16, BytesOf(original));
      ExpectReallocateFree(expected, blocks[1], ref, 16, BytesOf(original));
    }
    // The record is freed with its original bytes, so firstBlock still names a block that is
    // already gone.
    ExpectReallocateFree(expected, data, ref, 32, BytesOf(original));

    QueueDataFreeJobData job = {data, ref};
    RunJob(&QueueDataFreeJob, &job);
    fixture.ExpectFrees(expected);
  });
}

TEST_F(KERNLIB_SUITE(DisposalJobs), BufferHeaderFreeJobAAndB) {
  for (auto kernel : {&BufferHeaderFreeJobA, &BufferHeaderFreeJobB}) {
    ForEachCase([this, kernel](AllocatorRef ref, bool bufferSet) {
      DisposalFixture fixture(host, ref);
      void** header = fixture.Make<void*>(48);
      void* buffer = bufferSet ? fixture.Make<char>(100) : nullptr;
      header[0] = buffer;
      // Any nonzero value would do; it lets the comparison notice a job that writes past the first
      // word.
      header[1] = reinterpret_cast<void*>(uintptr_t(0x1234));
      fixture.recorder.Watch(header, 48);
      const std::vector<uint8_t> original(reinterpret_cast<uint8_t*>(header),
                                          reinterpret_cast<uint8_t*>(header) + 48);

      std::vector<ExpectedFree> expected;
      if (bufferSet) ExpectReallocateFree(expected, buffer, ref, 1, original);
      // Unlike the container jobs, these clear nothing: the header goes with its buffer pointer
      // still set.
      ExpectReallocateFree(expected, header, ref, 48, original);

      BufferHeaderFreeJobData job = {header, ref};
      RunJob(kernel, &job);
      fixture.ExpectFrees(expected);
    });
  }
}

TEST_F(KERNLIB_SUITE(DisposalJobs), BufferFreeJobAndByteBufferFreeJob) {
  ForEachCase([this](AllocatorRef ref, bool bufferSet) {
    for (bool bytes : {false, true}) {
      SCOPED_TRACE(bytes ? "ByteBufferFreeJob" : "BufferFreeJob");
      DisposalFixture fixture(host, ref);
      // ByteBufferFreeJob frees by index alone and BufferFreeJob through the full reference, so
      // the buffer is made to match.
      void* buffer = bufferSet ? fixture.Make<char>(100, bytes) : nullptr;
      BufferFreeJobData job = {buffer, ref};
      // With no header to look at, the job data itself is watched, and it must be unchanged when
      // the free arrives.
      fixture.recorder.Watch(&job, sizeof(job));
      const std::vector<uint8_t> original = BytesOf(job);

      std::vector<ExpectedFree> expected;
      // A null buffer leads to no free in either job. For index 1 only the byte variant skips the
      // free, and the fixture then releases the buffer.
      if (bufferSet && bytes) ExpectDirectFree(expected, buffer, ref, 1, 1, 0, original);
      if (bufferSet && !bytes) ExpectReallocateFree(expected, buffer, ref, 1, original);

      RunJob(bytes ? &ByteBufferFreeJob : &BufferFreeJob, &job);
      fixture.ExpectFrees(expected);
    }
  });
}

TEST_F(KERNLIB_SUITE(DisposalJobs), DestroyedContainersAbortAndChangeNothing) {
  struct AbortCase {
    void (*job)(void*, void*, void*, JobRangeRecord*, int32_t);
    const char* message;
  };
  const AbortCase cases[] = {
      {&BitArrayFreeJob, "UnsafeBitArray has yet to be created or has been destroyed!"},
      {&TextFreeJob, "UnsafeText has yet to be created or has been destroyed!"},
      {&RingQueueFreeJob, "UnsafeRingQueue has yet to be created or has been destroyed!"},
      {&QueueFreeJob, "UnsafeQueue has yet to be created or has been destroyed!"},
  };
  for (const AbortCase& abortCase : cases) {
    SCOPED_TRACE(abortCase.message);
    // Starts each case with an empty log, so that the count of one abort below belongs to this
    // job.
    host.ClearLogs();
    // One record serves all four jobs, because each takes its container pointer from the first
    // field, which is null here.
    BitArrayFreeJobData job = {nullptr, {4, 0}};
    const BitArrayFreeJobData before = job;
    try {
      RunJob(abortCase.job, &job);
      // The test host turns an abort into an exception, so reaching this line means that the job
      // carried on with a null container.
      ADD_FAILURE() << "the job returned";
    } catch (const korvo::test::DraskAbortError& error) {
      EXPECT_EQ(error.type, "System.InvalidOperationException");
      EXPECT_EQ(error.message, abortCase.message);
    }
    ASSERT_EQ(host.Aborts().size(), 1u);
    EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
    EXPECT_EQ(BytesOf(job), BytesOf(before));
  }
}

void ReturningAbort(const char*, const char*) {}

void DisposeOfADestroyedTextWithAnAbortThatReturns() {
  // Replaces the engine's abort entry for the whole process. This runs only in the death test's
  // child, so other tests keep the throwing one.
  gHostFunctions.slots[static_cast<int32_t>(EngineFunction::DraskAbort)] =
      reinterpret_cast<uintptr_t>(&ReturningAbort);
  BitArrayFreeJobData job = {nullptr, {4, 0}};
  RunJob(&TextFreeJob, &job);
}

TEST_F(KERNLIB_SUITE(DisposalJobs), AnEngineAbortThatReturnsTraps) {
  // This style starts the child by running the test binary afresh, which avoids forking while the
  // host may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the abort comes back, the job must stop at a trap instruction, seen as SIGILL, instead of
  // going on to use the null container.
  EXPECT_EXIT(DisposeOfADestroyedTextWithAnAbortThatReturns(), ::testing::KilledBySignal(SIGILL),
              "");
}

}  // namespace
KERNLIB_ISA_END
