// HashTableFreeJob as the engine reaches it: through its export, freeing a
// table the engine built with its own allocation functions (kernlib.dll
// under Wine, the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/runtime/UnsafeHashTable.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::DraskAbortError;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
namespace layout = kernlib::KERNLIB_ISA;

const char kHashTableFreeJob[] = "027d1c28103a1381ae64161c5340b997";
// The same value is used to allocate both blocks, is stored in the table's header and is expected
// in the log, which ties the free to the allocator that supplied the memory.
constexpr uint32_t kAllocatorWord = 4;

class HashTableLibrary : public InitializedLibraryTest {
 protected:
  // A failed ASSERT in the base SetUp leaves just that function, so the check for a fatal failure
  // is needed to keep this one from looking up an export in a library that did not load.
  void SetUp() override {
    InitializedLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    job = library.Export<JobFunction>(kHashTableFreeJob);
    ASSERT_NE(job, nullptr);
  }

  JobFunction job = nullptr;
};

// Allocates through the host's own engine function, so the block is tracked and the job can give
// it back with FreeTracked. The cast must match that function's signature, since Resolve is given
// just a name.
void* MallocTracked(int64_t size, int32_t alignment) {
  const auto malloc = reinterpret_cast<void* (*)(int64_t, int32_t, uint32_t, int32_t, uintptr_t)>(
      EngineHost::Resolve("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked"));
  return malloc(size, alignment, kAllocatorWord, 0, 0);
}

TEST_F(HashTableLibrary, FreeJobReturnsTheEnginesStorageAndHeader) {
  // A table of 16 entries of 8-byte values and 32 buckets, as the engine
  // lays it out.
  auto* table = static_cast<layout::UnsafeHashTable*>(MallocTracked(64, 8));
  std::memset(table, 0, sizeof(*table));
  // One block of 448 bytes holds four arrays: 16 values of 8 bytes at offset 0, 16 keys of 8 at
  // 128, 16 next links of 4 at 256 and 32 buckets of 4 at 320. The 12 is a key plus its link.
  uint8_t* storage = static_cast<uint8_t*>(MallocTracked(16 * (8 + 12) + 32 * 4, 64));
  table->values = storage;
  table->keys = storage + 16 * 8;
  table->next = table->keys + 16 * 8;
  table->buckets = table->next + 16 * 4;
  table->capacity = 16;
  table->bucketCount = 32;
  table->count = 3;
  table->allocated = 3;
  table->valueSize = 8;
  table->firstFree = -1;
  table->allocator = {uint16_t(kAllocatorWord), 0};
  // Drops the two allocations made above, so the log then holds the job's calls alone.
  host.ClearLogs();

  layout::HashTableFreeJobData data = {table};
  korvo::test::JobRunner::RunSingle(job, &data);

  const auto log = host.AllocationLog();
  // Two frees are enough, as the four arrays share one block. The storage goes first: its address
  // is kept in the header, which must still be readable at that point.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[0].pointer, storage);
  EXPECT_EQ(log[0].allocator, kAllocatorWord);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[1].pointer, table);
}

// The host turns the library's abort into a C++ exception, so the test can catch it and then
// compare the recorded type and message.
TEST_F(HashTableLibrary, FreeJobOfANullTableAbortsThroughDraskAbort) {
  layout::HashTableFreeJobData data = {nullptr};
  EXPECT_THROW(korvo::test::JobRunner::RunSingle(job, &data), DraskAbortError);
  const auto aborts = host.Aborts();
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].type, "System.InvalidOperationException");
  EXPECT_EQ(aborts[0].message,
            "Hash based container has yet to be created or has been destroyed!");
}

}  // namespace
