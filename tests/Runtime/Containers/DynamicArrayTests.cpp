/*
 * Tests how DynamicArray grows, copies and labels its storage, and what happens to elements that
 * hold pointers of their own. Integer arrays show the capacity rules; EngineString, records and
 * std::wstring show that elements are properly constructed and moved when the block changes. A
 * MemoryLabel follows the data: the array has one, and strings have theirs, which pushing and
 * copying treat differently.
 */
#include "Runtime/Containers/DynamicArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr MemoryLabel kLabel{9};

TEST(DynamicArray, PushesGrowByDoublingFromOne) {
  DynamicArray<int32_t> array(kLabel);
  std::vector<size_t> capacities;
  for (int32_t i = 0; i < 9; ++i) {
    array.PushBack(i);
    capacities.push_back(array.capacity());
  }
  // A push grows only a full array: the fifth element takes 4 to 8 and the ninth 8 to 16.
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  EXPECT_TRUE(array.IsOwned());
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(array[i], i);
}

TEST(DynamicArray, EmptyAndClearedArraysOwnNothing) {
  DynamicArray<uint64_t> array(kLabel);
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(array.capacity(), 0u);
  EXPECT_FALSE(array.IsOwned());

  array.Grow();
  EXPECT_EQ(array.capacity(), 1u);
  EXPECT_TRUE(array.IsOwned());
  // Grow left one free slot, so this push fills it without growing again.
  array.PushBack(7);
  array.ClearAndDeallocate();
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(array.size(), 0u);
  EXPECT_FALSE(array.IsOwned());
}

TEST(DynamicArray, CountConstructionGivesExactZeroedBlock) {
  DynamicArray<uint16_t> array(5, kLabel);
  EXPECT_EQ(array.size(), 5u);
  EXPECT_EQ(array.capacity(), 5u);
  EXPECT_TRUE(array.IsOwned());
  for (uint16_t value : array) EXPECT_EQ(value, 0);

  DynamicArray<uint8_t> none(0, kLabel);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.capacity(), 0u);
}

TEST(DynamicArray, ByteReserveDoublesUnlessExact) {
  struct Case {
    size_t capacity;
    size_t request;
    bool exact;
    size_t expected;
  };
  // Without exact, the result is the larger of the request and twice the capacity. Even a request
  // of 10 on 1024 gives 2048, and from 0 the request itself is taken. Reserve leaves the size
  // alone.
  const Case cases[] = {
      {1024, 1500, false, 2048}, {1024, 3000, false, 3000}, {1024, 10, false, 2048},
      {1024, 1500, true, 1500},  {0, 5, false, 5},
  };
  for (const Case& c : cases) {
    DynamicArray<uint8_t> bytes(c.capacity, kLabel);
    bytes.Reserve(c.request, c.exact);
    EXPECT_EQ(bytes.capacity(), c.expected) << c.capacity << " " << c.request << " " << c.exact;
    EXPECT_EQ(bytes.size(), c.capacity);
  }
}

TEST(DynamicArray, CopyReservesExactlyTheSourceSize) {
  DynamicArray<int32_t> empty(kLabel);
  DynamicArray<int32_t> emptyCopy(empty);
  EXPECT_EQ(emptyCopy.data(), nullptr);
  EXPECT_FALSE(emptyCopy.IsOwned());

  DynamicArray<int32_t> three(MemoryLabel{80});
  for (int32_t i = 1; i <= 3; ++i) three.PushBack(i * 10);
  DynamicArray<int32_t> copy(three);
  // The source grew to a capacity of 4 for its three elements; the copy takes only the three, and
  // the source's label.
  EXPECT_EQ(copy.capacity(), 3u);
  EXPECT_EQ(copy.label(), MemoryLabel{80});
  EXPECT_EQ(std::vector<int32_t>(copy.begin(), copy.end()), (std::vector<int32_t>{10, 20, 30}));
}

TEST(DynamicArray, PushedEngineStringTakesTheArrayLabel) {
  DynamicArray<EngineString> array(kLabel);
  const EngineString shortText("short", MemoryLabel{75});
  const EngineString longText("a text too long to be kept inside the string itself", MemoryLabel{75});
  // Twenty pushes pass through several growths, so the label has to survive relocation for both
  // the short and the long text.
  for (int i = 0; i < 20; ++i) array.PushBack(i % 2 ? longText : shortText);
  for (size_t i = 0; i < array.size(); ++i) {
    EXPECT_EQ(array[i].label(), kLabel);
    EXPECT_EQ(array[i], (i % 2 ? longText : shortText).view());
  }

}

// A record holding a string, as the stack-frame arrays keep.
struct FrameRecord {
  uint64_t address;
  uint32_t moduleIndex;
  EngineString name;
};

// Here the strings are members of a record, and each keeps its own label instead of taking the
// array's, both when pushed and when the array is copied.
TEST(DynamicArray, CopiedRecordsKeepTheirStringsLabels) {
  DynamicArray<FrameRecord> frames(kLabel);
  frames.PushBack({0x1000, 1, EngineString("KorvoCrashHandler64!WinMain, a long symbol name", MemoryLabel{62})});
  frames.PushBack({0x2000, 2, EngineString("short", MemoryLabel{75})});
  frames.PushBack({0x3000, 3, EngineString("", MemoryLabel{1})});
  const DynamicArray<FrameRecord> copy(frames);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.capacity(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy[i].address, frames[i].address);
    EXPECT_EQ(copy[i].moduleIndex, frames[i].moduleIndex);
    EXPECT_EQ(copy[i].name, frames[i].name.view());
    EXPECT_EQ(copy[i].name.label(), frames[i].name.label());
  }
  // The copy has a text buffer of its own, so either array can go first.
  EXPECT_NE(copy[0].name.data(), frames[0].name.data());
}

TEST(DynamicArray, PushingOwnElementSurvivesGrowth) {
  DynamicArray<EngineString> array(kLabel);
  array.PushBack(EngineString("the first element, long enough for a heap block", kLabel));
  // The argument refers into the array's own block. Growth happens at sizes 1, 2, 4 and 8, and the
  // element must be copied before the old block is freed.
  for (int i = 0; i < 8; ++i) array.PushBack(array[0]);
  for (const EngineString& text : array) EXPECT_EQ(text, array[0].view());
}

// The standard library's strings point into themselves when short: moving
// them by copying bytes would leave them pointing at the freed old block.
TEST(DynamicArray, StandardWideStringsSurviveManyGrowths) {
  // Odd numbers give texts of over 40 characters, kept on the heap; even ones give short texts
  // kept inside the string object.
  auto text = [](int i) {
    return i % 2 ? std::wstring(40, static_cast<wchar_t>(L'A' + i % 26)) + std::to_wstring(i) : std::to_wstring(i);
  };
  DynamicArray<std::wstring> array(kLabel);
  std::vector<std::wstring> churn;
  for (int i = 0; i < 100; ++i) {
    array.PushBack(text(i));
    churn.emplace_back(64, L'#');  // reuses freed blocks
  }
  // Moves the block again with all 100 strings in place, and fills freed memory in between so that
  // stale pointers would show.
  for (size_t n = 128; n <= 4096; n *= 2) {
    array.Reserve(n);
    churn.emplace_back(n, L'#');
  }
  ASSERT_EQ(array.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(array[i], text(i));
    // Appending writes through the string's own pointer, which tests more than reading the text
    // back.
    array[i] += L"!";
    EXPECT_EQ(array[i], text(i) + L"!");
  }
}

}  // namespace
