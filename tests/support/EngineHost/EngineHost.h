#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

// The engine's drask_abort: thrown (in the host, never in the library) so the
// aborting kernel does not continue and the test sees the exception.
class DraskAbortError : public std::runtime_error {
 public:
  DraskAbortError(std::string type, std::string message);
  std::string type;
  std::string message;
};

// Our stand-in for the engine that loads kernlib: the name resolver handed to
// drask.initialize and the engine functions it answers with, each logging its
// calls. One host is active at a time (the resolver takes only a name); the
// engine functions may be called from many job threads at once.
class EngineHost {
 public:
  // The names of the engine functions, as the resolver knows them.
  static const std::vector<std::string>& EngineFunctionNames();

  // kChecking, for the tests: every call is logged, every block handed out
  // is filled with kFillPattern and every freed one with another pattern,
  // and freed blocks are kept a while to tell a double free. kQuiet, for the
  // benchmarks, where that would be much of a kernel's time: calls are
  // served and blocks tracked, nothing else.
  enum class Mode { kChecking, kQuiet };

  explicit EngineHost(Mode mode = Mode::kChecking);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  static EngineHost& Active();
  // The resolver: the address of the named engine function, or 0 for a name
  // the engine does not know (or one that SetFunction removed).
  static uintptr_t Resolve(const char* name);

  // Answers `fullName` with `address` from now on (0 for "unknown").
  void SetFunction(const std::string& fullName, uintptr_t address);
  std::vector<std::string> ResolverRequests() const;
  void ClearLogs();

  struct AbortRecord {
    std::string type;
    std::string message;
  };
  std::vector<AbortRecord> Aborts() const;

  struct SharedMemoryRequest {
    uint64_t key;
    uint64_t reserved;
    uint64_t size;
    uint32_t alignment;
    void* block;
  };
  std::vector<SharedMemoryRequest> SharedMemoryRequests() const;
  // The block of `key`, or null if none was requested.
  void* SharedMemoryBlock(uint64_t key) const;

  enum class AllocationFunction { MallocTracked, FreeTracked, Malloc };
  struct AllocationCall {
    AllocationFunction function;
    void* pointer;  // the result of an allocation, the argument of a free
    int64_t size;
    int32_t alignment;
    uint32_t allocator;
    int32_t fromAllocationRoutine;
    uintptr_t backing;
  };
  std::vector<AllocationCall> AllocationLog() const;
  // Sees each allocation call as it is logged, before a free takes effect
  // (so a test can look at memory at that moment). Runs under the host's
  // lock: it must not call the host.
  void SetAllocationObserver(std::function<void(const AllocationCall&)> observer);
  // Tracked blocks not yet freed, in all or of one allocator word.
  size_t LiveTrackedBlocks() const;
  size_t LiveTrackedBlocks(uint32_t allocator) const;
  // The tracked blocks not yet freed, per allocator word ("allocator 2
  // (scratch): 1 block of 64 bytes"); empty when none is left.
  std::string LeakReport() const;
  // Allocator 2 serves per-frame scratch: a kernel frees what it took from
  // it before it returns.
  static constexpr uint32_t kScratchAllocator = 2;

  // The engine's own tracked allocation, for test fixtures that hand the
  // library blocks it may resize or free (logged like the library's calls).
  static void* AllocateTracked(int64_t size, int32_t alignment, uint32_t allocator);
  static void ReleaseTracked(void* pointer, uint32_t allocator);
  // Blocks from Malloc, which the engine frees on its own; the host frees
  // them when it ends, or at ReleasePlainBlocks (the engine's end of frame).
  size_t PlainBlocks() const;
  void ReleasePlainBlocks();
  // What the engine would have caught: double, unknown and mismatched frees,
  // bad alignments, misuse of the work-stealing ranges.
  std::vector<std::string> Errors() const;
  void RecordError(const std::string& error);

  // Fault injection: after `successes` more allocations, every allocation
  // returns null; a negative count turns it off.
  void FailAllocationsAfter(int64_t successes);

  // Every block handed out by a checking host is filled with this byte.
  static constexpr unsigned char kFillPattern = 0xCD;

  void SetThreadIndexCount(int32_t count);
  int32_t ThreadIndexCount() const;
  void SetGraphicsDeviceType(int32_t type);
  // How often the library asked for the graphics device type.
  int32_t GraphicsDeviceTypeCalls() const;

  // ClassifyMaterials_Injected: each known material for which `placesFirst`
  // holds goes to the first output, every other to the second with
  // ClassifiedValue(material) beside it in the values; the answer is the
  // first output's count plus `countBias` (an engine that over-reports).
  // Without a classifier every material goes to the second output.
  void SetMaterialClassifier(std::function<bool(uint64_t)> placesFirst, int32_t countBias = 0);
  static int32_t ClassifiedValue(uint64_t material);
  // The known materials of each call.
  std::vector<std::vector<uint64_t>> ClassifyCalls() const;
  // The engine's {pointer, length} buffer argument.
  struct BufferArgument {
    void* pointer;
    int32_t length;
    int32_t unread;
  };

  // CalculateInterpolatedLightAndOcclusionProbes: every query of a call gets
  // ProbeValuesAt and ProbeHintAt of its position.
  static constexpr int kProbeCoefficients = 27;
  static void ProbeValuesAt(const float* position, float* coefficients, float* occlusion);
  static int32_t ProbeHintAt(const float* position);
  struct ProbeCall {
    void* context;
    const float* positions;
    int32_t* hints;
    float* coefficients;
    float* occlusion;
    int32_t count;
  };
  std::vector<ProbeCall> ProbeCalls() const;

  // OcclusionTestAABB_Injected answers for a context with its predicate of
  // the box (centre, then extents): true when the box may be visible. A
  // context without a predicate is an error and sees every box. Predicates
  // run under the host's lock and must not call the host.
  using OcclusionPredicate = std::function<bool(const float* box)>;
  void SetOcclusionPredicate(const void* context, OcclusionPredicate predicate);
  int64_t OcclusionTestCalls() const;
  // Every box the occlusion test was shown, in the order of the calls.
  std::vector<std::array<float, 6>> OcclusionTestBoxes() const;

  // The transform access of TrackTransformChangesJob: one transform array,
  // its sorted-to-user order and the transform at each sorted position,
  // each reached through a 16-byte access entry. Every call is counted; a
  // read whose output was not zeroed, or of another handle, is an error.
  struct Transform {
    float position[3];
    float rotation[4];
    float localScale[3];
    float localToWorld[16];
  };
  void SetTransformArray(uint64_t handle, std::vector<int32_t> sortedToUser, std::vector<Transform> transforms);
  // The transforms by sorted position, to move between runs.
  std::vector<Transform>& Transforms() { return transforms_; }
  enum TransformFunction { kSortedToUser, kSortedAccess, kPosition, kRotation, kLocalScale, kLocalToWorld,
                           kTransformFunctions };
  int64_t TransformCalls(TransformFunction function) const { return transformCalls_[function].load(); }

 private:
  struct Block {
    int64_t size;
    int32_t alignment;
    uint32_t allocator;
  };

  static void DraskAbort(const char* type, const char* message);
  static void* GetOrCreateSharedMemory(uint64_t key, uint64_t reserved, uint64_t size,
                                       uint32_t alignment);
  static void FreeTracked(void* pointer, uint32_t allocator);
  static void* MallocTracked(int64_t size, int32_t alignment, uint32_t allocator,
                             int32_t fromAllocationRoutine, uintptr_t backing);
  static int32_t GetThreadIndexCount();
  static uint32_t GetWorkStealingRange(void* ranges, int32_t jobIndex, int32_t* begin,
                                       int32_t* end);
  static void* Malloc(int64_t size, int32_t alignment, int32_t allocator);
  static void MemCpyReplicate(void* destination, const void* source, int32_t size,
                              int32_t count);
  static int32_t GetGraphicsDeviceType();
  static int32_t OcclusionTestAabb(void* context, const float* box);
  static int32_t ClassifyMaterials(const BufferArgument* known, BufferArgument* first, BufferArgument* second,
                                   BufferArgument* values);
  static void InterpolateLightProbes(void* context, const float* positions, int32_t* hints, float* coefficients,
                                     float* occlusion, int32_t count);
  struct TransformAccessEntry {
    const Transform* transform;
    uint64_t sortedPosition;
  };
  static const int32_t* GetSortedToUserIndex(uint64_t handle);
  static const void* GetSortedTransformAccess(uint64_t handle);
  static void GetPosition(const void* entry, float* position);
  static void GetRotation(const void* entry, float* rotation);
  static void GetLocalScale(const void* entry, float* scale);
  static void GetLocalToWorldMatrix(const void* entry, float* matrix);
  void ReadTransform(TransformFunction function, const float* field, int count, float* output);
  bool IsTransformArray(TransformFunction function, uint64_t handle);

  bool Checking() const { return mode_ == Mode::kChecking; }
  void LogAllocationCall(const AllocationCall& call);
  void Quarantine(void* pointer, const Block& block);
  void* Allocate(int64_t size, int32_t alignment);
  void Release(void* pointer, const Block& block);

  const Mode mode_;
  mutable std::mutex mutex_;
  std::map<std::string, uintptr_t> functions_;
  std::vector<std::string> resolverRequests_;
  std::vector<AbortRecord> aborts_;
  std::vector<SharedMemoryRequest> sharedRequests_;
  std::map<uint64_t, std::pair<void*, Block>> sharedBlocks_;
  std::vector<AllocationCall> allocationLog_;
  std::function<void(const AllocationCall&)> allocationObserver_;
  std::map<void*, Block> trackedBlocks_;
  std::map<void*, Block> plainBlocks_;
  // Freed blocks stay allocated for a while, so that their addresses are not
  // handed out again and a second free is told from an unknown one.
  std::map<void*, Block> quarantine_;
  std::deque<void*> quarantineOrder_;
  int64_t quarantineBytes_ = 0;
  std::vector<std::string> errors_;
  int64_t allocationsUntilFailure_ = -1;
  // Read by every work-stealing range request: no lock.
  std::atomic<int32_t> threadIndexCount_{16};
  int32_t graphicsDeviceType_ = 2;
  std::map<const void*, OcclusionPredicate> occlusionPredicates_;
  std::atomic<int64_t> occlusionTestCalls_{0};
  std::vector<std::array<float, 6>> occlusionTestBoxes_;
  int32_t graphicsDeviceTypeCalls_ = 0;
  std::function<bool(uint64_t)> placesFirst_;
  int32_t classifyCountBias_ = 0;
  std::vector<std::vector<uint64_t>> classifyCalls_;
  std::vector<ProbeCall> probeCalls_;
  uint64_t transformArray_ = 0;
  std::vector<int32_t> sortedToUser_;
  std::vector<Transform> transforms_;
  std::vector<TransformAccessEntry> transformAccess_;
  std::atomic<int64_t> transformCalls_[kTransformFunctions] = {};
  EngineHost* previous_;
};

}  // namespace korvo::test
