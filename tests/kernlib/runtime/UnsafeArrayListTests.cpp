/*
 * Drives the growable list through Append and ChangeCapacity and checks its header, its contents
 * and the host's log of allocation calls. One randomized run compares it with std::vector; the
 * other tests pin single rules: growth, copy before free, the blocks a custom allocator receives,
 * refused allocations and the length limit. The log and the failure switch belong to the fixture's
 * host, so a test clears the log just before the calls it measures. A list has no destructor doing
 * the work here: a change to capacity 0 gives its buffer back.
 */
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/AllocationRecorder.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;

using KERNLIB_SUITE(UnsafeArrayList) = KernelTest;

template <int S>
struct Item {
  // Plain bytes keep the size at exactly S without padding, so arrays of items can be compared
  // with memcmp.
  unsigned char bytes[S];
};

UnsafeArrayList EmptyList(AllocatorRef ref) { return UnsafeArrayList{nullptr, 0, 0, ref, 0}; }

// Smallest power of two of at least max(length, 64 / item size).
int32_t GrowthFor(int32_t length, int itemSize) {
  // For 20-byte items 64 / 20 is 3, so the floor is 4 items. For 112-byte items the quotient is 0
  // and the length alone decides, starting from 1.
  int32_t capacity = 1;
  while (capacity < length || capacity < 64 / itemSize) capacity *= 2;
  return capacity;
}

// Appends and capacity changes against a std::vector of the same items:
// contents always equal, capacities follow the append growth rule.
template <int S, int A>
void CompareWithVector(unsigned seed) {
  SCOPED_TRACE(::testing::Message() << "item size " << S << ", alignment " << A);
  // The fixed seed makes a failing step repeatable.
  std::mt19937 random(seed);
  UnsafeArrayList list = EmptyList({4, 3});
  std::vector<Item<S>> model;
  for (int step = 0; step < 1500; ++step) {
    const int32_t capacityBefore = list.capacity;
    // About one step in twelve changes the capacity; the others append.
    if (random() % 12 != 0) {
      Item<S> item;
      for (unsigned char& byte : item.bytes) byte = (unsigned char)random();
      ASSERT_TRUE((UnsafeArrayList::Append<S, A>(&list, &item)));
      // Taken before push_back, while the model still has the old length: the append has to grow
      // exactly when that length equals the capacity. Growth rounds up the new length instead of
      // doubling the old capacity, so a full list of five 20-byte items goes to 8, not 10.
      const bool grew = model.size() == size_t(capacityBefore);
      model.push_back(item);
      ASSERT_EQ(list.capacity, grew ? GrowthFor(int32_t(model.size()), S) : capacityBefore);
    } else {
      // Ranges from -1 to 18 above the current length, which covers a negative request, a shrink
      // that cuts items off, and spare room.
      const int32_t capacity = int32_t(random() % (model.size() + 20)) - 1;
      UnsafeArrayList::ChangeCapacity<S, A>(&list, &list.allocator, capacity);
      // A negative request counts as 0, and items beyond the new capacity are lost from the end.
      const size_t kept = capacity < 0 ? 0 : size_t(capacity);
      if (model.size() > kept) model.resize(kept);
      ASSERT_EQ(list.capacity, capacity < 0 ? 0 : capacity);
    }
    ASSERT_EQ(list.length, int32_t(model.size()));
    // The pointer is null exactly when the capacity is 0. A null pointer also passes the 64-byte
    // alignment check that follows.
    ASSERT_EQ(list.pointer == nullptr, list.capacity == 0);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(list.pointer) % 64, 0u);
    if (!model.empty()) {
      ASSERT_EQ(std::memcmp(list.pointer, model.data(), model.size() * S), 0);
    }
  }
  UnsafeArrayList::ChangeCapacity<S, A>(&list, &list.allocator, 0);
}

TEST_F(KERNLIB_SUITE(UnsafeArrayList), EveryInstanceMatchesAVector) {
  // Each instance runs with a seed of its own. The 8-byte item appears with both alignments,
  // because size and alignment are separate template arguments.
  CompareWithVector<2, 2>(1);
  CompareWithVector<4, 4>(2);
  CompareWithVector<8, 8>(3);
  CompareWithVector<8, 4>(4);
  CompareWithVector<16, 4>(5);
  CompareWithVector<20, 4>(6);
  CompareWithVector<36, 4>(7);
  CompareWithVector<40, 8>(8);
  CompareWithVector<72, 8>(9);
  CompareWithVector<76, 4>(10);
  CompareWithVector<88, 8>(11);
  CompareWithVector<96, 4>(12);
  CompareWithVector<112, 4>(13);
  for (const EngineHost::AllocationCall& call : host.AllocationLog()) {
    // The logged word holds the index in its low 16 bits and the version above them. The lists use
    // {4, 3}, so a forwarded version would give 4 + (3 << 16) = 196612 instead of 4.
    EXPECT_EQ(call.allocator, 4u) << "the buffer's version is not passed on";
    if (call.function == EngineHost::AllocationFunction::MallocTracked) {
      EXPECT_EQ(call.alignment, 64);
    }
  }
}

TEST_F(KERNLIB_SUITE(UnsafeArrayList), AppendsGrowFromAFloorOf64Bytes) {
  // Each capacity list ends with the first append that outgrows the floor or the previous power of
  // two: the 17th 4-byte item moves 16 to 32, the fifth 112-byte item moves 4 to 8.
  const struct {
    int itemSize;
    std::vector<int32_t> capacities;  // after appending items 1, 2, ...
  } cases[] = {{4, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 32}},
               {8, {8, 8, 8, 8, 8, 8, 8, 8, 16}},
               {16, {4, 4, 4, 4, 8}},
               {20, {4, 4, 4, 4, 8}},
               {112, {1, 2, 4, 4, 8}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itemSize);
    UnsafeArrayList list = EmptyList({4, 0});
    const unsigned char item[112] = {};
    for (int32_t expected : c.capacities) {
      // Item sizes are template arguments, so the run-time size has to be mapped to an instance;
      // the default branch serves the 112-byte case.
      switch (c.itemSize) {
        case 4:
          UnsafeArrayList::Append<4, 4>(&list, item);
          break;
        case 8:
          UnsafeArrayList::Append<8, 8>(&list, item);
          break;
        case 16:
          UnsafeArrayList::Append<16, 4>(&list, item);
          break;
        case 20:
          UnsafeArrayList::Append<20, 4>(&list, item);
          break;
        default:
          UnsafeArrayList::Append<112, 4>(&list, item);
          break;
      }
      EXPECT_EQ(list.capacity, expected);
    }
    // This call just releases the buffer, so one instance serves whatever item size the list was
    // filled with.
    UnsafeArrayList::ChangeCapacity<4, 4>(&list, &list.allocator, 0);
  }
}

TEST_F(KERNLIB_SUITE(UnsafeArrayList), ChangeCapacityCopiesFreesAndClamps) {
  UnsafeArrayList list = EmptyList({4, 0});
  UnsafeArrayList::ChangeCapacity<8, 8>(&list, &list.allocator, 8);
  int64_t* items = static_cast<int64_t*>(list.pointer);
  // The items are written straight into the buffer and the length is set by hand, so the test
  // depends on ChangeCapacity alone.
  for (int i = 0; i < 8; ++i) items[i] = i * 11;
  list.length = 8;
  void* old = list.pointer;
  host.ClearLogs();
  UnsafeArrayList::ChangeCapacity<8, 8>(&list, &list.allocator, 16);
  std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  // The new buffer of 16 * 8 = 128 bytes must be allocated before the old one is freed, since the
  // items are copied from old to new in between.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].size, 128);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[1].pointer, old);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<int64_t*>(list.pointer)[i], i * 11);
  EXPECT_EQ(list.length, 8);

  // Raises the length without writing items 8 and 9. The shrink to 4 must clamp the length to the
  // new capacity and copy just the first four items.
  list.length = 10;
  UnsafeArrayList::ChangeCapacity<8, 8>(&list, &list.allocator, 4);
  EXPECT_EQ(list.capacity, 4);
  EXPECT_EQ(list.length, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int64_t*>(list.pointer)[i], i * 11);

  host.ClearLogs();
  UnsafeArrayList::ChangeCapacity<8, 8>(&list, &list.allocator, 0);
  EXPECT_EQ(list.pointer, nullptr);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.length, 0);
  // Going to capacity 0 is a single free with no allocation before it.
  ASSERT_EQ(host.AllocationLog().size(), 1u);
  EXPECT_EQ(host.AllocationLog()[0].function, EngineHost::AllocationFunction::FreeTracked);
}

TEST_F(KERNLIB_SUITE(UnsafeArrayList), CustomAndOwnerlessReferences) {
  AllocationRecorder recorder(host);
  recorder.RegisterRecordingCustom(70);
  UnsafeArrayList list = EmptyList({70, 3});
  UnsafeArrayList::ChangeCapacity<16, 4>(&list, &list.allocator, 5);
  void* first = list.pointer;
  UnsafeArrayList::ChangeCapacity<16, 4>(&list, &list.allocator, 9);
  ASSERT_EQ(recorder.events.size(), 3u);
  // The request has no pointer and no allocated items, and asks for 9 items of 16 bytes at 2^6 =
  // 64-byte alignment.
  const AllocationBlock asked = {nullptr, 9, {70, 3}, 16, 0, 6, {}};
  // The free names the 5 items the old buffer held and sets items to 0. Its alignment is the
  // item's own, 2^2 = 4, not the 64 used for allocating.
  const AllocationBlock freed = {first, 0, {70, 3}, 16, 5, 2, {}};
  EXPECT_EQ(std::memcmp(&recorder.events[1].block, &asked, sizeof(asked)), 0);
  EXPECT_EQ(std::memcmp(&recorder.events[2].block, &freed, sizeof(freed)), 0);
  UnsafeArrayList::ChangeCapacity<16, 4>(&list, &list.allocator, 0);

  // Index 1 allocates through the engine but never frees.
  UnsafeArrayList ownerless = EmptyList({1, 0});
  UnsafeArrayList::ChangeCapacity<4, 4>(&ownerless, &ownerless.allocator, 4);
  // The list forgets its pointer at capacity 0 even though nothing is freed, so the test keeps a
  // copy to give back at the end.
  void* kept = ownerless.pointer;
  host.ClearLogs();
  UnsafeArrayList::ChangeCapacity<4, 4>(&ownerless, &ownerless.allocator, 0);
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
  AllocatorRef::Reallocate(kept, 1, 0, 1, 0, BackingAllocator::kNone, 1, 1);
}

TEST_F(KERNLIB_SUITE(UnsafeArrayList), ARefusedBufferLeavesTheListAsItWas) {
  UnsafeArrayList list = EmptyList({4, 0});
  const int32_t item = 7;
  // Sixteen 4-byte items fill the first buffer exactly, so the next append cannot succeed without
  // an allocation.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE((UnsafeArrayList::Append<4, 4>(&list, &item)));
  const UnsafeArrayList before = list;

  // With 0 the very next allocation fails; -1 below switches the failures off again.
  host.FailAllocationsAfter(0);
  UnsafeArrayList::ChangeCapacity<4, 4>(&list, &list.allocator, 100);
  // The whole header is compared: pointer, length and capacity must stay together, or a later
  // append would write past the buffer that is still in place.
  EXPECT_EQ(std::memcmp(&list, &before, sizeof(list)), 0);
  EXPECT_FALSE((UnsafeArrayList::Append<4, 4>(&list, &item)));
  EXPECT_EQ(std::memcmp(&list, &before, sizeof(list)), 0);
  UnsafeArrayList empty = EmptyList({4, 0});
  EXPECT_FALSE((UnsafeArrayList::Append<4, 4>(&empty, &item)));
  EXPECT_EQ(empty.capacity, 0) << "no capacity without a buffer";

  host.FailAllocationsAfter(-1);
  UnsafeArrayList::ChangeCapacity<4, 4>(&list, &list.allocator, 0);
}

TEST_F(KERNLIB_SUITE(UnsafeArrayList), AnAppendAtTheLengthLimitIsRefused) {
  unsigned char items[64] = {};
  // One more item would take the length past INT32_MAX. The header claims far more than the 64
  // bytes behind it, so the refusal has to come before the list copies or writes items, and the
  // empty log shows that it also comes before an allocation.
  UnsafeArrayList full = {items, INT32_MAX, INT32_MAX, {4, 0}, 0};
  const UnsafeArrayList before = full;
  const uint16_t item = 7;
  EXPECT_FALSE((UnsafeArrayList::Append<2, 2>(&full, &item)));
  EXPECT_EQ(std::memcmp(&full, &before, sizeof(full)), 0);
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
}

}  // namespace
KERNLIB_ISA_END
