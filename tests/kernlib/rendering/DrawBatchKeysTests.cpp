/*
 * Checks the hash and equality rules of the render state and batch keys, then uses the batch rule
 * in a concurrent hash table. Two builders supply sample keys, and the rule tests change one field
 * at a time to see whether hash and equality react. The map test runs on a fixture that owns the
 * table and frees its storage before the base fixture is torn down.
 */
#include <cstring>
#include <vector>

#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using Table = UnsafeConcurrentHashTable;

RenderStateKey SampleState() {
  RenderStateKey key{};
  key.layer = 3;
  key.rendererWord = -7;
  key.rendererFlags78 = 0x180;
  key.shadowMode = 2;
  key.rendererFlag1 = 5;
  key.renderStateValue = 0xDEADBEEF;
  key.indirectAllowed = 1;
  return key;
}

DrawBatchKey SampleBatch() {
  DrawBatchKey key{};
  // The two halves of this id differ and several later fields are negative, so hashing the wrong
  // half or losing a sign when widening a short field would miss the expected value.
  key.sortRendererId = 0x123456789ABCDEF0ull;
  key.meshId = 42;
  key.subMeshIndex = 1;
  key.meshLodIndex = -1;
  key.materialValue = -5;
  key.batchFlags = 0x38;
  key.handleType = -2;
  key.renderState = SampleState();
  key.lightingIndex = -1;
  return key;
}

// Expected hashes worked out independently of this code.
TEST(KERNLIB_SUITE(DrawBatchKeys), HashesFollowTheFieldOrderAndConstants) {
  EXPECT_EQ(RenderStateKeyRule::Hash(RenderStateKey{}), 0x4E43AC3Bu);
  EXPECT_EQ(RenderStateKeyRule::Hash(SampleState()), 0x6E10F826u);
  EXPECT_EQ(DrawBatchKeyRule::Hash(DrawBatchKey{}), 0x73ADCBD6u);
  EXPECT_EQ(DrawBatchKeyRule::Hash(SampleBatch()), 0xFDE7DF17u);
}

TEST(KERNLIB_SUITE(DrawBatchKeys), TrailingBytesTakeNoPartButEveryFieldDoes) {
  RenderStateKey a = SampleState(), b = SampleState();
  b.unused[1] = 9;
  EXPECT_TRUE(RenderStateKeyRule::Equal(a, b));
  EXPECT_EQ(RenderStateKeyRule::Hash(a), RenderStateKeyRule::Hash(b));
  // Bool-like bytes hash as flags but compare as stored.
  b = a;
  // The sample holds 5 here. Both 5 and 1 count as set in the hash, yet equality tells them apart,
  // so such keys share a bucket but remain separate entries.
  b.rendererFlag1 = 1;
  EXPECT_EQ(RenderStateKeyRule::Hash(a), RenderStateKeyRule::Hash(b));
  EXPECT_FALSE(RenderStateKeyRule::Equal(a, b));

  DrawBatchKey x = SampleBatch(), y = SampleBatch();
  y.renderState.unused[0] = 1;
  EXPECT_TRUE(DrawBatchKeyRule::Equal(x, y));
  y = x;
  // 0x123456789ABCDEF0 becomes 0x123456799ABCDEF0, so the hashed half stays 0x9ABCDEF0 and
  // equality has to compare all 64 bits.
  y.sortRendererId += 1ull << 32;  // only the low half is hashed
  EXPECT_EQ(DrawBatchKeyRule::Hash(x), DrawBatchKeyRule::Hash(y));
  EXPECT_FALSE(DrawBatchKeyRule::Equal(x, y));
}

class DrawBatchMapTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    host.SetThreadIndexCount(2);
  }
  void TearDown() override {
    record.FreeStorage();
    KernelTest::TearDown();
  }
  // Built for two thread indices, the same count that SetUp gives the host.
  ConcurrentTableRecord record{2};
  Table* table() { return record.table(); }
};
using KERNLIB_SUITE(DrawBatchMap) = DrawBatchMapTest;

TEST_F(KERNLIB_SUITE(DrawBatchMap), BatchMapFindsEveryKeyAcrossGrowth) {
  // Starting this small makes 40 additions outgrow the table, so keys added early must still be
  // found after the storage has grown.
  Table::ResizeStorage<DrawBatchKeyRule, 4>(table(), 4, 8, kEngineAllocator.index,
                                            kEngineAllocator.version);
  std::vector<DrawBatchKey> keys(40, SampleBatch());
  for (int32_t i = 0; i < int32_t(keys.size()); ++i) keys[i].meshId = i;
  for (int32_t i = 0; i < int32_t(keys.size()); ++i) {
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((Table::AddEntry<DrawBatchKeyRule, 4>(table(), keys[i], &i, false,
                                                      kEngineAllocator.index,
                                                      kEngineAllocator.version)));
  }
  for (int32_t i = 0; i < int32_t(keys.size()); ++i) {
    const int32_t entry = Table::Find<DrawBatchKeyRule>(table(), keys[i]);
    ASSERT_GE(entry, 0);
    int32_t value;
    std::memcpy(&value, table()->ValueAt(entry, 4), 4);
    EXPECT_EQ(value, i);
  }
  EXPECT_EQ(Table::Remove<DrawBatchKeyRule>(table(), keys[7], false), 1);
  EXPECT_EQ(Table::Find<DrawBatchKeyRule>(table(), keys[7]), -1);
}

}  // namespace
KERNLIB_ISA_END
