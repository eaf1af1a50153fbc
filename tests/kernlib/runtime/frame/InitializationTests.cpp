/*
 * Checks how InitializeLibrary binds engine functions, sets up shared statics and fills the
 * dispatch slots, for the SSE2 and the AVX2 kernel set alike. All binding initialisers ask a
 * resolver for their names before the statics initialisers ask for the allocator table, and the
 * slots receive the entries of the chosen set. EngineHost logs the requests, and the tests compare
 * these logs with counts and lists written out here. The results live in globals, so tests that
 * compare passes take snapshots or wipe them in between.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernlib/runtime/frame/Dispatch.h"
#include "kernlib/runtime/frame/HostFunctions.h"
#include "kernlib/runtime/frame/LibraryStatics.h"
#include "tests/support/EngineHost/EngineHost.h"

namespace kernlib {
namespace {

using korvo::test::EngineHost;
using ::testing::ElementsAre;

const std::string kAbortName = "drask_abort";
const std::string kRangeName = "Korvo.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange";
const std::string kSharedName = "Korvo.Drask.LowLevel.DraskCompilerService::GetOrCreateSharedMemory";

// Splits a resolver log at each drask_abort: one list per binding initialiser.
std::vector<std::vector<std::string>> SplitIntoLists(const std::vector<std::string>& requests) {
  std::vector<std::vector<std::string>> lists;
  for (const std::string& name : requests) {
    // Each initialiser asks for drask_abort first, which makes that name a separator: abort, a, b,
    // abort gives two lists, one of three names and one of a single name.
    if (name == kAbortName) lists.emplace_back();
    if (lists.empty()) lists.emplace_back();
    lists.back().push_back(name);
  }
  return lists;
}

// Resolves through the host, noting whether a shared-memory request came
// before the name: all binding must be done before any statics run.
bool gResolvedAfterStatics;
uintptr_t ResolveWatchingOrder(const char* name) {
  // The resolver is a plain function pointer and cannot carry state, hence the global flag, which
  // the test clears before it starts.
  if (!EngineHost::Active().SharedMemoryRequests().empty()) gResolvedAfterStatics = true;
  return EngineHost::Resolve(name);
}

class Initialization : public ::testing::TestWithParam<const KernelSet*> {
 protected:
  const KernelSet& Set() const { return *GetParam(); }
  EngineHost host;
};

TEST_P(Initialization, BindsEveryListThenAsksForTheAllocatorTableThenFillsTheSlots) {
  gResolvedAfterStatics = false;
  InitializeLibrary(&ResolveWatchingOrder, Set());
  EXPECT_FALSE(gResolvedAfterStatics);

  const std::vector<std::string> requests = host.ResolverRequests();
  // The total is the length of the binding lists summed over all 92 kernels. Names are asked for
  // anew for each kernel, so 304 requests cover just 19 different names.
  ASSERT_EQ(requests.size(), 304u);
  std::map<std::string, int> counts;
  for (const std::string& name : requests) ++counts[name];
  EXPECT_EQ(counts[kAbortName], 92);
  EXPECT_EQ(counts[kRangeName], 43);
  EXPECT_EQ(counts[kSharedName], 42);
  // 42 kernels use the tracked pair together with the allocator table, and LightTileBinningJob,
  // ExpandTileRowsJob and CountBatchDrawsJob use it without the table: 42 + 3 = 45.
  EXPECT_EQ(counts["Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked"], 45);
  EXPECT_EQ(counts["Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::FreeTracked"], 45);
  EXPECT_EQ(counts["Korvo.Jobs.LowLevel.Unsafe.JobsUtility::get_ThreadIndexCount"], 22);
  EXPECT_EQ(counts["KorvoEngine.Matrix4x4::GetRotation_Injected"], 2);
  // operator[] adds a missing key, so a name misspelt in the lines above would raise this size
  // too.
  EXPECT_EQ(counts.size(), 19u);

  const auto lists = SplitIntoLists(requests);
  ASSERT_EQ(lists.size(), 92u);
  // A list's index equals its kernel's slot because the initialisers run in slot order, each
  // starting one list.
  EXPECT_THAT(lists[static_cast<int>(KernelSlot::ReturnOne)], ElementsAre(kAbortName));
  EXPECT_THAT(lists[static_cast<int>(KernelSlot::TrackTransformChangesJob)],
              ElementsAre(kAbortName, kRangeName, "KorvoEngine.Jobs.TransformAccessArray::GetSortedToUserIndex",
                          "KorvoEngine.Jobs.TransformAccessArray::GetSortedTransformAccess",
                          "KorvoEngine.Jobs.TransformAccess::GetPosition",
                          "KorvoEngine.Jobs.TransformAccess::GetRotation",
                          "KorvoEngine.Jobs.TransformAccess::GetLocalScale",
                          "KorvoEngine.Jobs.TransformAccess::GetLocalToWorldMatrix"));
  EXPECT_THAT(lists[static_cast<int>(KernelSlot::AddBatchedDraws)],
              ElementsAre(kAbortName, "Korvo.Jobs.LowLevel.Unsafe.JobsUtility::get_ThreadIndexCount",
                          "Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::FreeTracked", kSharedName,
                          "Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked",
                          "KorvoEngine.SystemInfo::GetGraphicsDeviceType"));

  const auto shared = host.SharedMemoryRequests();
  // One request for each kernel that resolves GetOrCreateSharedMemory. Key, size and alignment are
  // the same each time, so all of them get the one block that the statics point to.
  ASSERT_EQ(shared.size(), 42u);
  for (const auto& request : shared) {
    EXPECT_EQ(request.key, 0xEDFCCB8B263B8F83ull);
    EXPECT_EQ(request.reserved, 0u);
    EXPECT_EQ(request.size, 0x80000u);
    EXPECT_EQ(request.alignment, 16u);
  }
  EXPECT_EQ(gLibraryStatics.customAllocatorTable, host.SharedMemoryBlock(0xEDFCCB8B263B8F83ull));
  // Only the statics of TrackTransformChangesJob set this rotation; the values are stored as
  // constants, so they are compared exactly.
  EXPECT_EQ(gLibraryStatics.transformRotation[0], -0.70710677f);
  EXPECT_EQ(gLibraryStatics.transformRotation[1], 0.0f);
  EXPECT_EQ(gLibraryStatics.transformRotation[2], 0.0f);
  EXPECT_EQ(gLibraryStatics.transformRotation[3], 0.70710677f);

  for (int slot = 0; slot < kKernelCount; ++slot) {
    // An entry of a set is a function that returns the kernel's address, so it is called here to
    // get the value the slot must hold.
    EXPECT_EQ(kernlib_dispatch_slots.slots[slot], Set().entries[slot]()) << "slot " << slot;
  }
}

TEST_P(Initialization, EngineFunctionSlotsHoldWhatTheResolverAnswered) {
  const std::string unknown = "KorvoEngine.SystemInfo::GetGraphicsDeviceType";
  // Makes the host answer 0 for one name, as for a function the engine does not have.
  // Initialisation has to go on and store the 0, leaving the other slots unaffected.
  host.SetFunction(unknown, 0);
  InitializeLibrary(&EngineHost::Resolve, Set());
  for (int i = 0; i < kEngineFunctionCount; ++i) {
    const uintptr_t expected = kEngineFunctions[i].fullName == unknown ? 0 : EngineHost::Resolve(kEngineFunctions[i].fullName);
    EXPECT_EQ(gHostFunctions.slots[i], expected) << kEngineFunctions[i].fullName;
  }
}

TEST_P(Initialization, ASecondCallGivesTheSameSlots) {
  InitializeLibrary(&EngineHost::Resolve, Set());
  const DispatchSlotTable slots = kernlib_dispatch_slots;
  const HostFunctionTable functions = gHostFunctions;
  const LibraryStatics statics = gLibraryStatics;
  InitializeLibrary(&EngineHost::Resolve, Set());
  // Compares the tables byte for byte, so each slot counts without a list of fields.
  EXPECT_EQ(std::memcmp(&slots, &kernlib_dispatch_slots, sizeof(slots)), 0);
  EXPECT_EQ(std::memcmp(&functions, &gHostFunctions, sizeof(functions)), 0);
  EXPECT_EQ(std::memcmp(&statics, &gLibraryStatics, sizeof(statics)), 0);
  // The second call resolves everything again instead of returning early: 2 * 304 = 608 requests.
  EXPECT_EQ(host.ResolverRequests().size(), 2 * 304u);
}

// Runs each TEST_P above once per set and names the runs sse2 and avx2, where gtest would
// otherwise number them.
INSTANTIATE_TEST_SUITE_P(BothSets, Initialization, ::testing::Values(&sse2::kKernelSet, &avx2::kKernelSet),
                         [](const auto& info) { return info.param == &sse2::kKernelSet ? "sse2" : "avx2"; });

TEST(InitializationSets, Sse2AndAvx2InitialisersRequestTheSameNames) {
  EngineHost host;
  for (int slot = 0; slot < kKernelCount; ++slot) {
    SCOPED_TRACE(kKernels[slot].name);
    host.ClearLogs();
    // Binding comes before the statics, which call the shared-memory function that was just bound.
    sse2::kKernelSet.bindExternals[slot](&EngineHost::Resolve);
    sse2::kKernelSet.initStatics[slot]();
    const auto sse2Requests = host.ResolverRequests();
    const size_t sse2Shared = host.SharedMemoryRequests().size();
    const HostFunctionTable sse2Functions = gHostFunctions;
    host.ClearLogs();
    // Wiped so that the AVX2 pass has to fill its slots itself; values left by SSE2 would hide a
    // missing one.
    std::memset(&gHostFunctions, 0, sizeof(gHostFunctions));
    avx2::kKernelSet.bindExternals[slot](&EngineHost::Resolve);
    avx2::kKernelSet.initStatics[slot]();
    EXPECT_EQ(host.ResolverRequests(), sse2Requests);
    EXPECT_EQ(host.SharedMemoryRequests().size(), sse2Shared);
    // front() on an empty vector is undefined, so an empty list ends the test here.
    ASSERT_FALSE(sse2Requests.empty());
    EXPECT_EQ(sse2Requests.front(), kAbortName);
    for (const std::string& name : sse2Requests) {
      const auto found = std::find_if(std::begin(kEngineFunctions), std::end(kEngineFunctions),
                                      [&](const EngineFunctionInfo& f) { return name == f.fullName; });
      ASSERT_NE(found, std::end(kEngineFunctions));
      const size_t index = found - std::begin(kEngineFunctions);
      // Just the requested slots are compared. The SSE2 snapshot can still hold slots from the
      // previous kernel's pass, which the AVX2 table, wiped in between, need not have.
      EXPECT_EQ(gHostFunctions.slots[index], sse2Functions.slots[index]);
    }
  }
}


// The engine functions each kernel resolves, in order, by the last part of
// their names, and the kernels that share each list.
struct BindingList {
  std::vector<std::string> names;
  std::vector<std::string> kernels;
};

// Order counts, so two lists may differ in nothing else: some kernels ask for MallocTracked before
// GetOrCreateSharedMemory, others after it. Names times kernels, summed over the lists, has to
// match the totals in the first test: the first three lists give 1 * 10 + 2 * 29 + 4 * 18 = 140 of
// the 304 requests. A changed binding therefore means changing both places.
const BindingList kBindingLists[] = {
    {{"drask_abort"},
     {"LongInputHash64", "LongInputHash128", "HandleSlotBitmapRequest", "HandleLifoRequest",
      "NoOpJob", "ReturnOne", "DistanceCullBatchJob", "AnyUsesLightProbes",
      "AnyRendererMaskChanged", "CountExtraMaskRenderers"}},
    {{"drask_abort", "GetWorkStealingRange"},
     {"ChunkSortInt32Job",        "ChunkSortUInt64Job",
      "RadixHistogramJobA",       "RadixHistogramJobB",
      "RadixPrefixJobA",          "RadixPrefixJobB",
      "RadixScatterJobA",         "RadixScatterJobB",
      "PackBoolsToBitsJob",       "HeightGridMeshJob",
      "LightDepthRangeJob",       "AdvanceFadeJob",
      "AddChunkOffsetsJob",       "ComputeLodDistancesJob",
      "EmitDrawCommandsJob",      "BuildVisibleListsJob",
      "BuildLodGroupRecordsJob",  "LightDepthBinningJob",
      "LookupInstanceIndicesJob", "GatherUploadJob",
      "AssignBatchInstancesJob",  "UpdateInstanceTransformsJob",
      "ScatterProbeResultsJob",   "CollectProbeQueriesJob",
      "GatherVisibilityBitsJob",  "CollectClearedBitsJob",
      "SelectNewFlaggedJob",      "SelectSortedIds64Job",
      "HandlesToGlobalIndicesJob"}},
    {{"drask_abort", "FreeTracked", "MallocTracked", "GetOrCreateSharedMemory"},
     {"BufferHeaderFreeJobA", "BufferHeaderFreeJobB", "BufferFreeJob",
      "BlockStreamSetupFromArrayJobA", "BlockStreamSetupFromArrayJobB",
      "BlockStreamSetupFromListJobA", "BlockStreamSetupFromListJobB",
      "BlockStreamSetupFromCountJob", "BlockStreamFreeJob", "BlockStreamReleaseJob", "QueueFreeJob",
      "QueueDataFreeJob", "HashTableFreeJob", "ByteBufferFreeJob", "HandleArenaRequest",
      "HandleDeferredFreeRequest", "ChunkMergeInt32Job", "ChunkMergeUInt64Job"}},
    {{"drask_abort", "get_ThreadIndexCount", "FreeTracked", "MallocTracked",
      "GetOrCreateSharedMemory"},
     {"BitArrayFreeJob", "IntListFreeJob", "RingQueueFreeJob", "TextFreeJob"}},
    {{"drask_abort", "FreeTracked", "GetOrCreateSharedMemory", "MallocTracked"},
     {"CollectReferencingIds", "SplitWorkChunks", "ReleaseIds", "FilterMappedIds"}},
    {{"drask_abort", "FreeTracked", "GetOrCreateSharedMemory", "MallocTracked",
      "get_ThreadIndexCount"},
     {"AssignKeySlots", "AssignShortIds", "SetupViewCulling", "GetOrCreateMaskIds"}},
    {{"drask_abort", "GetWorkStealingRange", "get_ThreadIndexCount", "FreeTracked",
      "GetOrCreateSharedMemory", "MallocTracked"},
     {"SelectDrawsByKeyWordJob", "SelectDrawsOfInstancesJob", "RegisterMeshDescriptorsJob",
      "UpdateInstanceDataJob"}},
    {{"drask_abort", "GetWorkStealingRange", "get_ThreadIndexCount"},
     {"AddMissingKeysJobA", "AddMissingKeysJobB", "ParallelMapAddJob"}},
    {{"drask_abort", "get_ThreadIndexCount", "FreeTracked", "GetOrCreateSharedMemory",
      "MallocTracked"},
     {"UpdateChangedStates", "RefreshMeshDescriptors", "RemoveBatchedDraws"}},
    {{"drask_abort", "get_ThreadIndexCount", "FreeTracked", "GetOrCreateSharedMemory",
      "MallocTracked", "MemCpyReplicate"},
     {"ReleaseInstanceHandles", "AssignInstanceHandles"}},
    {{"drask_abort", "GetWorkStealingRange", "GetSortedToUserIndex", "GetSortedTransformAccess",
      "GetPosition", "GetRotation", "GetLocalScale", "GetLocalToWorldMatrix"},
     {"TrackTransformChangesJob"}},
    {{"drask_abort", "GetWorkStealingRange", "GetRotation_Injected"}, {"ProbeDepthRangeJob"}},
    {{"drask_abort", "GetWorkStealingRange", "FreeTracked", "MallocTracked",
      "GetRotation_Injected"},
     {"LightTileBinningJob"}},
    {{"drask_abort", "Malloc"}, {"AllocateDrawOutputJob"}},
    {{"drask_abort", "GetWorkStealingRange", "OcclusionTestAABB_Injected"}, {"CullInstancesJob"}},
    {{"drask_abort", "FreeTracked", "GetOrCreateSharedMemory", "MallocTracked",
      "ClassifyMaterials_Injected"},
     {"ClassifyKnownMaterials"}},
    {{"drask_abort", "GetWorkStealingRange", "FreeTracked", "GetOrCreateSharedMemory",
      "MallocTracked", "get_ThreadIndexCount"},
     {"FindAffectedRenderersJob"}},
    {{"drask_abort", "GetWorkStealingRange", "FreeTracked", "MallocTracked"},
     {"ExpandTileRowsJob"}},
    {{"drask_abort", "FreeTracked", "MallocTracked"}, {"CountBatchDrawsJob"}},
    {{"drask_abort", "GetWorkStealingRange", "CalculateInterpolatedLightAndOcclusionProbes"},
     {"QueryLightProbesJob"}},
    {{"drask_abort", "get_ThreadIndexCount", "FreeTracked", "GetOrCreateSharedMemory",
      "MallocTracked", "GetGraphicsDeviceType"},
     {"AddBatchedDraws"}},
};

std::string ShortName(const std::string& fullName) {
  const size_t colons = fullName.rfind("::");
  // The last :: decides: KorvoEngine.SystemInfo::GetGraphicsDeviceType becomes
  // GetGraphicsDeviceType, and drask_abort, which has none, stays whole.
  return colons == std::string::npos ? fullName : fullName.substr(colons + 2);
}

TEST(InitializationSets, EachKernelBindsItsListInOrderAndRunsItsStaticsShape) {
  EngineHost host;
  const LibraryStatics saved = gLibraryStatics;
  std::map<std::string, int> slots;
  // The binding lists name kernels while the sets are indexed by slot, so this maps one to the
  // other.
  for (int slot = 0; slot < kKernelCount; ++slot) slots[kKernels[slot].name] = slot;
  std::vector<int> listed(kKernelCount, 0);
  for (const BindingList& list : kBindingLists) {
    const bool sharesMemory =
        std::count(list.names.begin(), list.names.end(), "GetOrCreateSharedMemory") != 0;
    for (const std::string& kernel : list.kernels) {
      SCOPED_TRACE(kernel);
      // Checked before the lookup, because operator[] would add an unknown name with slot 0 and
      // test the wrong kernel.
      ASSERT_EQ(slots.count(kernel), 1u);
      const int slot = slots[kernel];
      ++listed[slot];
      for (const KernelSet* set : {&sse2::kKernelSet, &avx2::kKernelSet}) {
        host.ClearLogs();
        // Clears what earlier kernels stored, so a table pointer or rotation found below comes
        // from this kernel's own initialiser.
        std::memset(&gLibraryStatics, 0, sizeof(gLibraryStatics));
        set->bindExternals[slot](&EngineHost::Resolve);
        std::vector<std::string> names;
        for (const std::string& name : host.ResolverRequests()) names.push_back(ShortName(name));
        EXPECT_EQ(names, list.names);
        set->initStatics[slot]();
        EXPECT_EQ(host.SharedMemoryRequests().size(), sharesMemory ? 1u : 0u);
        EXPECT_EQ(gLibraryStatics.customAllocatorTable != nullptr, sharesMemory);
        // Element 3 serves as the sign that the rotation was set: it is 0 after the wipe and
        // 0.70710677 once the initialiser has run.
        EXPECT_EQ(gLibraryStatics.transformRotation[3] != 0.0f,
                  kernel == "TrackTransformChangesJob");
      }
    }
  }
  for (int slot = 0; slot < kKernelCount; ++slot) {
    // Catches a kernel left out (0) as well as one named twice (2).
    EXPECT_EQ(listed[slot], 1) << kKernels[slot].name << " is in one binding list";
  }
  // Puts back the statics wiped in the loop, which other tests in the same process share.
  gLibraryStatics = saved;
}

}  // namespace
}  // namespace kernlib
