// The store fixture every rendering test builds on: what the engine hands
// the library must look like the engine's own store.
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"

#include <cstring>

#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using KERNLIB_SUITE(InstanceDataStoreFixture) = KernelTest;

TEST_F(KERNLIB_SUITE(InstanceDataStoreFixture), FreshSlotsHoldTheResetValuesAndTheMapIsInverse) {
  InstanceDataStoreFixture fixture(130, 2);
  const InstanceDataStore& store = fixture.Store();
  uint64_t renderer;
  std::memcpy(&renderer, &store.renderers[129], 8);
  EXPECT_EQ(renderer, 0xff00028500000001ull);
  EXPECT_EQ(store.handle[0], -1);
  EXPECT_EQ(store.lightingIndex[5], -1);
  EXPECT_EQ(store.meshLod[7].forcedLod, -1);
  EXPECT_EQ(store.engineValue[129], -1);
  EXPECT_EQ(store.active[2] & 1, 1u);
  EXPECT_EQ(store.flippedWinding[2], 0u);

  fixture.MapInstances({4, -1, 0}, 6);
  EXPECT_EQ(*store.slotCount, 3);
  EXPECT_EQ(store.instanceToSlot->length, 6);
  EXPECT_EQ(fixture.SlotOf(4), 0);
  EXPECT_EQ(fixture.SlotOf(0), 2);
  EXPECT_EQ(fixture.SlotOf(1), -1);
  EXPECT_EQ(store.instanceIndex[2], 0);

  // The registry is a table the library's own look-up finds its entries in.
  for (int32_t e = 0; e < fixture.ExtraByteArrayEntries(); ++e) {
    const int32_t found = UnsafeHashTable::Find(store.extraByteArrays, store.extraByteArrays->KeyAt(e));
    ASSERT_EQ(found, e);
    const auto* arrays = reinterpret_cast<const ExtraByteArrays*>(store.extraByteArrays->ValueAt(e));
    EXPECT_EQ(arrays->second, fixture.ExtraBytes(e, 1).data());
    EXPECT_EQ(arrays->first[129], 255);
  }
}

}  // namespace
KERNLIB_ISA_END
