/*
 * The tests feed lists of item counts to SplitWorkChunks and compare the pieces it writes, and the
 * capacity it leaves, with expected values. Items go in and pieces come out as raw memory behind
 * UnsafeArrayList pointers, so the field order and sizes of Item (24 bytes) and Piece (16 bytes)
 * are part of each test. The output buffer may be replaced during the call, so a test reads and
 * releases it through the list afterwards.
 */
#include <cstdint>
#include <vector>

#include "kernlib/rendering/SplitWorkChunks.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;

struct Item {
  uint64_t unread;
  int32_t count;
  uint8_t rest[12];
};

struct Piece {
  int32_t item, offset, global, count;
  bool operator==(const Piece& o) const {
    return item == o.item && offset == o.offset && global == o.global && count == o.count;
  }
};
// GoogleTest prints pieces through this operator when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Piece& p) {
  return out << "{" << p.item << "," << p.offset << "," << p.global << "," << p.count << "}";
}

using KERNLIB_SUITE(SplitWorkChunks) = KernelTest;

TEST_F(KERNLIB_SUITE(SplitWorkChunks), PiecesAsDescribed) {
  struct Case {
    const char* what;
    uint32_t workers;
    int32_t maximum;
    int32_t total;
    bool oversize;
    std::vector<int32_t> counts;
    int32_t capacity;
    std::vector<Piece> pieces;
  };
  // In the first case 14 stays whole although the target is 10, while 15 is cut into 10 and 5. The
  // global start is the running sum of the counts before it, here 0, 14 and 24, and the counts 0
  // and -3 yield no piece.
  const Case cases[] = {
      {"no workers: the target is the total", 0, 20, 10, false, {14, 15, 0, -3}, 4,
       {{0, 0, 0, 14}, {1, 0, 14, 10}, {1, 10, 24, 5}}},
      {"a piece of the maximum or more is cut", 0, 12, 10, false, {14}, 4, {{0, 0, 0, 12}, {0, 12, 12, 2}}},
      {"unless oversized", 0, 12, 10, true, {14}, 4, {{0, 0, 0, 14}}},
      {"pieces for the workers", 1, 11, 40, false, {25, 15}, 8,
       {{0, 0, 0, 10}, {0, 10, 10, 10}, {0, 20, 20, 5}, {1, 0, 25, 10}, {1, 10, 35, 5}}},
      {"fewer pieces than workers when the maximum allows", 1, 100, 40, false, {25, 15}, 4,
       {{0, 0, 0, 25}, {1, 0, 25, 15}}},
      {"few pieces of the maximum", 8, 20, 40, false, {40}, 4, {{0, 0, 0, 20}, {0, 20, 20, 20}}},
      {"no maximum", 1, 0, 40, false, {40}, 8, {{0, 0, 0, 10}, {0, 10, 10, 10}, {0, 20, 20, 10}, {0, 30, 30, 10}}},
      {"a negative maximum is none either", 0, -5, 30, false, {30}, 4, {{0, 0, 0, 30}}},
      {"no total, no pieces", 3, 10, 0, false, {5}, 4, {}},
      {"a negative total, no pieces", 0, 0, -7, false, {5}, 4, {}},
      {"workers beyond 31 bits", 0xFFFFFFFFu, 1, 3, false, {3}, 8, {{0, 0, 0, 1}, {0, 1, 1, 1}, {0, 2, 2, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    for (int32_t count : c.counts) items.push_back({0, count, {}});
    UnsafeArrayList itemList = {items.data(), int32_t(items.size()), int32_t(items.size()), {1, 0}, 0};
    // The output starts with room the split replaces.
    UnsafeArrayList chunks = {EngineHost::AllocateTracked(64 * 16, 64, 4), 0, 64, {4, 0}, 0};
    // The result is the number of items, not of pieces, and counts empty items too.
    EXPECT_EQ(SplitWorkChunks(c.workers, c.maximum, c.total, c.oversize, &itemList, &chunks), int32_t(items.size()));
    EXPECT_EQ(chunks.capacity, c.capacity) << c.what;
    const auto* got = static_cast<const Piece*>(chunks.pointer);
    EXPECT_EQ(std::vector<Piece>(got, got + chunks.length), c.pieces) << c.what;
    // The pointer is taken from the list because the buffer allocated above may no longer be the
    // current one.
    EngineHost::ReleaseTracked(chunks.pointer, 4);
  }
}

TEST_F(KERNLIB_SUITE(SplitWorkChunks), AFullOutputGrows) {
  std::vector<Item> items(1, Item{0, 100, {}});
  UnsafeArrayList itemList = {items.data(), 1, 1, {1, 0}, 0};
  UnsafeArrayList chunks = {nullptr, 0, 0, {4, 0}, 0};
  SplitWorkChunks(0, 3, 1, false, &itemList, &chunks);
  // This must stop the test on failure, since got[99] below would otherwise read past a shorter
  // output.
  ASSERT_EQ(chunks.length, 100) << "target 1: one item per piece";
  EXPECT_EQ(chunks.capacity, 128);
  const auto* got = static_cast<const Piece*>(chunks.pointer);
  EXPECT_EQ(got[99], (Piece{0, 99, 99, 1}));
  EngineHost::ReleaseTracked(chunks.pointer, 4);
}

}  // namespace
KERNLIB_ISA_END
