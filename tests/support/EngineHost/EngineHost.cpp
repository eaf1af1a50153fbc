#include "tests/support/EngineHost/EngineHost.h"

#include <cstring>
#include <new>
#include <sstream>
#include <utility>

#include "tests/support/EngineHost/MatrixRotation.h"
#include "tests/support/EngineHost/WorkStealingRanges.h"

namespace korvo::test {
namespace {

// Shared by all threads, so callbacks on worker threads find the same host as the test's own
// thread.
EngineHost* gActiveHost = nullptr;

// Freed blocks kept at most, by count and by size (a benchmark's growing
// tables free blocks of many megabytes).
constexpr size_t kQuarantineBlocks = 4096;
constexpr int64_t kQuarantineBytes = int64_t(64) << 20;
constexpr unsigned char kFreedPattern = 0xDD;

// These strings are the lookup keys of Resolve and must match the requested names character for
// character, including the _Injected endings.
const char* const kAbort = "drask_abort";
const char* const kSharedMemory = "Korvo.Drask.LowLevel.DraskCompilerService::GetOrCreateSharedMemory";
const char* const kFreeTracked = "Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::FreeTracked";
const char* const kMallocTracked = "Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked";
const char* const kThreadIndexCount = "Korvo.Jobs.LowLevel.Unsafe.JobsUtility::get_ThreadIndexCount";
const char* const kWorkStealingRange = "Korvo.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange";
const char* const kMalloc = "Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc";
const char* const kMemCpyReplicate = "Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MemCpyReplicate";
const char* const kMatrixGetRotation = "KorvoEngine.Matrix4x4::GetRotation_Injected";
const char* const kGraphicsDeviceType = "KorvoEngine.SystemInfo::GetGraphicsDeviceType";
const char* const kOcclusionTest = "KorvoEngine.Rendering.BatchRendererGroup::OcclusionTestAABB_Injected";
const char* const kClassifyMaterials = "KorvoEngine.Rendering.GPUDrivenProcessor::ClassifyMaterials_Injected";
const char* const kInterpolateLightProbes =
    "KorvoEngine.LightProbesQuery::CalculateInterpolatedLightAndOcclusionProbes";
const char* const kGetLocalScale = "KorvoEngine.Jobs.TransformAccess::GetLocalScale";
const char* const kGetLocalToWorldMatrix = "KorvoEngine.Jobs.TransformAccess::GetLocalToWorldMatrix";
const char* const kGetPosition = "KorvoEngine.Jobs.TransformAccess::GetPosition";
const char* const kGetRotation = "KorvoEngine.Jobs.TransformAccess::GetRotation";
const char* const kGetSortedToUserIndex = "KorvoEngine.Jobs.TransformAccessArray::GetSortedToUserIndex";
const char* const kGetSortedTransformAccess = "KorvoEngine.Jobs.TransformAccessArray::GetSortedTransformAccess";

std::string AddressText(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

// A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8. Zero
// needs the separate test, since 0 & -1 is also 0. The 64-bit parameter takes signed and unsigned
// 32-bit alignments without changing their value.
bool IsPowerOfTwo(int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

// The base class is built before the members, so it reads both strings before they are moved from.
// what() gives "type: message".
DraskAbortError::DraskAbortError(std::string type_, std::string message_)
    : std::runtime_error(type_ + ": " + message_), type(std::move(type_)), message(std::move(message_)) {}

// Lists the same names the constructor registers, whatever SetFunction changes later. A new engine
// function has to be added in both places.
const std::vector<std::string>& EngineHost::EngineFunctionNames() {
  static const std::vector<std::string> names = {
      kAbort,
      kSharedMemory,
      kFreeTracked,
      kMallocTracked,
      kThreadIndexCount,
      kWorkStealingRange,
      kGetLocalScale,
      kGetLocalToWorldMatrix,
      kGetPosition,
      kGetRotation,
      kGetSortedToUserIndex,
      kGetSortedTransformAccess,
      kMatrixGetRotation,
      kMalloc,
      kOcclusionTest,
      kClassifyMaterials,
      kMemCpyReplicate,
      kInterpolateLightProbes,
      kGraphicsDeviceType,
  };
  return names;
}

EngineHost::EngineHost(Mode mode) : mode_(mode), previous_(gActiveHost) {
  functions_ = {
      {kAbort, reinterpret_cast<uintptr_t>(&DraskAbort)},
      {kSharedMemory, reinterpret_cast<uintptr_t>(&GetOrCreateSharedMemory)},
      {kFreeTracked, reinterpret_cast<uintptr_t>(&FreeTracked)},
      {kMallocTracked, reinterpret_cast<uintptr_t>(&MallocTracked)},
      {kThreadIndexCount, reinterpret_cast<uintptr_t>(&GetThreadIndexCount)},
      {kWorkStealingRange, reinterpret_cast<uintptr_t>(&GetWorkStealingRange)},
      {kMalloc, reinterpret_cast<uintptr_t>(&Malloc)},
      {kMemCpyReplicate, reinterpret_cast<uintptr_t>(&MemCpyReplicate)},
      {kGraphicsDeviceType, reinterpret_cast<uintptr_t>(&GetGraphicsDeviceType)},
      {kOcclusionTest, reinterpret_cast<uintptr_t>(&OcclusionTestAabb)},
      {kClassifyMaterials, reinterpret_cast<uintptr_t>(&ClassifyMaterials)},
      {kInterpolateLightProbes, reinterpret_cast<uintptr_t>(&InterpolateLightProbes)},
      {kMatrixGetRotation, reinterpret_cast<uintptr_t>(&MatrixGetRotation)},
      {kGetLocalScale, reinterpret_cast<uintptr_t>(&GetLocalScale)},
      {kGetLocalToWorldMatrix, reinterpret_cast<uintptr_t>(&GetLocalToWorldMatrix)},
      {kGetPosition, reinterpret_cast<uintptr_t>(&GetPosition)},
      {kGetRotation, reinterpret_cast<uintptr_t>(&GetRotation)},
      {kGetSortedToUserIndex, reinterpret_cast<uintptr_t>(&GetSortedToUserIndex)},
      {kGetSortedTransformAccess, reinterpret_cast<uintptr_t>(&GetSortedTransformAccess)},
  };
  gActiveHost = this;
}

// Frees what is still held, which makes every pointer handed out by this host invalid. A tracked
// block is either live or in quarantine, never in both tables, so none is released twice. Nested
// hosts must be destroyed in reverse order of creation, or gActiveHost would point to the wrong
// one.
EngineHost::~EngineHost() {
  for (auto& [pointer, block] : trackedBlocks_) Release(pointer, block);
  for (auto& [pointer, block] : plainBlocks_) Release(pointer, block);
  for (auto& [pointer, block] : quarantine_) Release(pointer, block);
  for (auto& [key, entry] : sharedBlocks_) Release(entry.first, entry.second);
  gActiveHost = previous_;
}

EngineHost& EngineHost::Active() {
  if (gActiveHost == nullptr) throw std::logic_error("no EngineHost is active");
  return *gActiveHost;
}

uintptr_t EngineHost::Resolve(const char* name) {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  if (host.Checking()) host.resolverRequests_.push_back(name);
  auto found = host.functions_.find(name);
  return found == host.functions_.end() ? 0 : found->second;
}

void EngineHost::SetFunction(const std::string& fullName, uintptr_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Address 0 removes the entry, which makes Resolve answer as if the engine had never had the
  // function.
  if (address == 0) {
    functions_.erase(fullName);
  } else {
    functions_[fullName] = address;
  }
}

std::vector<std::string> EngineHost::ResolverRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolverRequests_;
}

// Empties the call logs only. Recorded errors, occlusion boxes, settings and live blocks stay as
// they are.
void EngineHost::ClearLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  resolverRequests_.clear();
  aborts_.clear();
  sharedRequests_.clear();
  allocationLog_.clear();
  classifyCalls_.clear();
  probeCalls_.clear();
}

std::vector<EngineHost::AbortRecord> EngineHost::Aborts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aborts_;
}

std::vector<EngineHost::SharedMemoryRequest> EngineHost::SharedMemoryRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sharedRequests_;
}

// Returns null for a key that no call has asked for; it never creates a block.
void* EngineHost::SharedMemoryBlock(uint64_t key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sharedBlocks_.find(key);
  return found == sharedBlocks_.end() ? nullptr : found->second.first;
}

std::vector<EngineHost::AllocationCall> EngineHost::AllocationLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocationLog_;
}

// The observer runs inside the allocation callbacks while mutex_ is held, so it must not call
// members that take the lock, such as LiveTrackedBlocks; that would deadlock.
void EngineHost::SetAllocationObserver(std::function<void(const AllocationCall&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  allocationObserver_ = std::move(observer);
}

void EngineHost::LogAllocationCall(const AllocationCall& call) {
  if (!Checking()) return;
  allocationLog_.push_back(call);
  if (allocationObserver_) allocationObserver_(call);
}

// Counts blocks not yet freed; those in quarantine are no longer in this table.
size_t EngineHost::LiveTrackedBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trackedBlocks_.size();
}

size_t EngineHost::LiveTrackedBlocks(uint32_t allocator) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& entry : trackedBlocks_) count += entry.second.allocator == allocator ? 1 : 0;
  return count;
}

// Sums live tracked blocks per allocator, in ascending order of allocator number, and returns an
// empty string when nothing leaks. Blocks of 64 and 32 bytes from one allocator read "2 blocks of
// 96 bytes"; further allocators follow after "; ".
std::string EngineHost::LeakReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<uint32_t, std::pair<size_t, int64_t>> perAllocator;
  for (const auto& entry : trackedBlocks_) {
    auto& [blocks, bytes] = perAllocator[entry.second.allocator];
    blocks += 1;
    bytes += entry.second.size;
  }
  std::ostringstream report;
  for (const auto& [allocator, leaked] : perAllocator) {
    // The write position is still 0 before the first allocator, so only later ones get a
    // separator.
    if (report.tellp() > 0) report << "; ";
    report << "allocator " << allocator << (allocator == kScratchAllocator ? " (scratch)" : "") << ": "
           << leaked.first << (leaked.first == 1 ? " block" : " blocks") << " of " << leaked.second
           << " bytes";
  }
  return report.str();
}

// Goes through the same callback as compiled code, so the call is logged, counts toward a planned
// failure and lands in the active host's table.
void* EngineHost::AllocateTracked(int64_t size, int32_t alignment, uint32_t allocator) {
  return MallocTracked(size, alignment, allocator, 1, 0);
}

void EngineHost::ReleaseTracked(void* pointer, uint32_t allocator) { FreeTracked(pointer, allocator); }

size_t EngineHost::PlainBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plainBlocks_.size();
}

// Blocks from Malloc have no freeing callback here, so they live until this call or the
// destructor. They skip the quarantine, and pointers to them are invalid afterwards.
void EngineHost::ReleasePlainBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [pointer, block] : plainBlocks_) Release(pointer, block);
  plainBlocks_.clear();
}

std::vector<std::string> EngineHost::Errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void EngineHost::RecordError(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(error);
}

// Malloc and MallocTracked share this budget. With 2, two valid requests are served while the
// count goes 2, 1, 0, and later ones return null. With 0 the next one already fails, and a
// negative value never runs out. Requests refused for a bad size or alignment use up nothing.
void EngineHost::FailAllocationsAfter(int64_t successes) {
  std::lock_guard<std::mutex> lock(mutex_);
  allocationsUntilFailure_ = successes;
}

void EngineHost::SetThreadIndexCount(int32_t count) { threadIndexCount_.store(count, std::memory_order_relaxed); }

int32_t EngineHost::ThreadIndexCount() const { return threadIndexCount_.load(std::memory_order_relaxed); }

void EngineHost::SetGraphicsDeviceType(int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  graphicsDeviceType_ = type;
}

int32_t EngineHost::GraphicsDeviceTypeCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return graphicsDeviceTypeCalls_;
}

void* EngineHost::Allocate(int64_t size, int32_t alignment) {
  const size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  void* block = ::operator new(bytes, std::align_val_t(static_cast<size_t>(alignment)), std::nothrow);
  if (block != nullptr && Checking()) std::memset(block, kFillPattern, bytes);
  return block;
}

// Aligned delete must get the same alignment as the matching new, which is why each Block keeps
// it.
void EngineHost::Release(void* pointer, const Block& block) {
  ::operator delete(pointer, std::align_val_t(static_cast<size_t>(block.alignment)));
}

void EngineHost::DraskAbort(const char* type, const char* message) {
  EngineHost& host = Active();
  {
    // The abort is recorded before the throw, so a test can still find it when something on the
    // way catches the exception. Null texts become empty ones.
    std::lock_guard<std::mutex> lock(host.mutex_);
    host.aborts_.push_back({type ? type : "", message ? message : ""});
  }
  throw DraskAbortError(type ? type : "", message ? message : "");
}

void* EngineHost::GetOrCreateSharedMemory(uint64_t key, uint64_t reserved, uint64_t size,
                                          uint32_t alignment) {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  auto found = host.sharedBlocks_.find(key);
  void* block;
  if (found != host.sharedBlocks_.end()) {
    block = found->second.first;
    if (static_cast<uint64_t>(found->second.second.size) != size)
      host.errors_.push_back("shared memory of one key asked for with two sizes");
  } else {
    const int32_t align = IsPowerOfTwo(alignment) ? static_cast<int32_t>(alignment) : 16;
    block = host.Allocate(static_cast<int64_t>(size), align);
    if (block != nullptr) std::memset(block, 0, size);
    host.sharedBlocks_[key] = {block, Block{static_cast<int64_t>(size), align, 0}};
  }
  if (host.Checking()) host.sharedRequests_.push_back({key, reserved, size, alignment, block});
  return block;
}

void EngineHost::FreeTracked(void* pointer, uint32_t allocator) {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  host.LogAllocationCall({AllocationFunction::FreeTracked, pointer, 0, 0, allocator, 0, 0});
  if (pointer == nullptr) return;
  auto found = host.trackedBlocks_.find(pointer);
  if (found == host.trackedBlocks_.end()) {
    host.errors_.push_back((host.quarantine_.count(pointer) ? "double free of " : "free of unknown block ") +
                           AddressText(pointer));
    return;
  }
  if (found->second.allocator != allocator) {
    host.errors_.push_back("free of " + AddressText(pointer) + " with allocator " + std::to_string(allocator) +
                           ", allocated with " + std::to_string(found->second.allocator));
  }
  const Block block = found->second;
  host.trackedBlocks_.erase(found);
  if (host.Checking()) {
    host.Quarantine(pointer, block);
  } else {
    host.Release(pointer, block);
  }
}

void EngineHost::Quarantine(void* pointer, const Block& block) {
  std::memset(pointer, kFreedPattern, static_cast<size_t>(block.size > 0 ? block.size : 1));
  quarantine_[pointer] = block;
  quarantineOrder_.push_back(pointer);
  quarantineBytes_ += block.size;
  while (quarantineOrder_.size() > kQuarantineBlocks || quarantineBytes_ > kQuarantineBytes) {
    void* oldest = quarantineOrder_.front();
    quarantineOrder_.pop_front();
    auto kept = quarantine_.find(oldest);
    quarantineBytes_ -= kept->second.size;
    Release(oldest, kept->second);
    quarantine_.erase(kept);
  }
}

void* EngineHost::MallocTracked(int64_t size, int32_t alignment, uint32_t allocator,
                                int32_t fromAllocationRoutine, uintptr_t backing) {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  void* block = nullptr;
  // A bad alignment or a negative size is an error of the caller and gives null. A failure planned
  // with FailAllocationsAfter also gives null but records no error.
  if (!IsPowerOfTwo(alignment)) {
    host.errors_.push_back("MallocTracked with alignment " + std::to_string(alignment));
  } else if (size < 0) {
    host.errors_.push_back("MallocTracked with size " + std::to_string(size));
  } else if (host.allocationsUntilFailure_ != 0) {
    if (host.allocationsUntilFailure_ > 0) --host.allocationsUntilFailure_;
    block = host.Allocate(size, alignment);
    if (block != nullptr) host.trackedBlocks_[block] = Block{size, alignment, allocator};
  }
  // Logged after the attempt, so the entry holds the resulting pointer, or null for a refused or
  // failed request.
  host.LogAllocationCall(
      {AllocationFunction::MallocTracked, block, size, alignment, allocator, fromAllocationRoutine, backing});
  return block;
}

int32_t EngineHost::GetThreadIndexCount() { return Active().ThreadIndexCount(); }

// Keeps no state in the host: the progress lies in the caller's record, which FromRecord
// interprets.
uint32_t EngineHost::GetWorkStealingRange(void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
  return WorkStealingRanges::FromRecord(ranges).Next(jobIndex, begin, end) ? 1u : WorkStealingRanges::kFalse;
}

// Follows MallocTracked but files the block under plainBlocks_, so it does not count as a leak.
// The signed allocator is stored unsigned, so -1 appears in the log as 4294967295.
void* EngineHost::Malloc(int64_t size, int32_t alignment, int32_t allocator) {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  void* block = nullptr;
  if (!IsPowerOfTwo(alignment) || size < 0) {
    host.errors_.push_back("Malloc with size " + std::to_string(size) + ", alignment " + std::to_string(alignment));
  } else if (host.allocationsUntilFailure_ != 0) {
    if (host.allocationsUntilFailure_ > 0) --host.allocationsUntilFailure_;
    block = host.Allocate(size, alignment);
    if (block != nullptr) host.plainBlocks_[block] = Block{size, alignment, static_cast<uint32_t>(allocator)};
  }
  host.LogAllocationCall(
      {AllocationFunction::Malloc, block, size, alignment, static_cast<uint32_t>(allocator), 0, 0});
  return block;
}

void EngineHost::MemCpyReplicate(void* destination, const void* source, int32_t size, int32_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  // Copies one element count times in a row: size 4 and count 3 write 12 bytes. The index is
  // widened first, so the offset cannot overflow 32 bits. A count of zero or less writes nothing.
  for (int32_t i = 0; i < count; ++i) std::memcpy(out + static_cast<size_t>(i) * size, source, size);
}

// The predicate runs while mutex_ is held and must not call back into locking members. The bias is
// added to the returned count, so a test can make the engine report a number that differs from
// what was placed.
void EngineHost::SetMaterialClassifier(std::function<bool(uint64_t)> placesFirst, int32_t countBias) {
  std::lock_guard<std::mutex> lock(mutex_);
  placesFirst_ = std::move(placesFirst);
  classifyCountBias_ = countBias;
}

std::vector<std::vector<uint64_t>> EngineHost::ClassifyCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return classifyCalls_;
}

// Folds the two halves of the value together; the shift binds tighter than the XOR.
// 0x0000000100000003 gives 3 ^ 1, which is 2. Tests can call it to work out the expected values.
int32_t EngineHost::ClassifiedValue(uint64_t material) { return int32_t(uint32_t(material ^ material >> 32)); }

int32_t EngineHost::ClassifyMaterials(const BufferArgument* known, BufferArgument* first, BufferArgument* second,
                                      BufferArgument* values) {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  const auto* materials = static_cast<const uint64_t*>(known->pointer);
  if (host.Checking()) host.classifyCalls_.emplace_back(materials, materials + known->length);
  int32_t placed = 0;
  int32_t others = 0;
  for (int32_t k = 0; k < known->length; ++k) {
    if (host.placesFirst_ && host.placesFirst_(materials[k])) {
      if (placed >= first->length) {
        host.errors_.push_back("ClassifyMaterials_Injected: first output too short");
      } else {
        static_cast<uint64_t*>(first->pointer)[placed++] = materials[k];
      }
    } else if (others >= second->length || others >= values->length) {
      host.errors_.push_back("ClassifyMaterials_Injected: second output too short");
    } else {
      static_cast<uint64_t*>(second->pointer)[others] = materials[k];
      static_cast<int32_t*>(values->pointer)[others++] = ClassifiedValue(materials[k]);
    }
  }
  return placed + host.classifyCountBias_;
}

// A fixed formula in which position and index both matter, so mixed-up queries or coefficients
// become visible. For position (1, 2, 3), coefficient 4 is 1*5 + 2*0.5 - 3*1 = 3, and occlusion 3
// is 1 + 3 = 4.
void EngineHost::ProbeValuesAt(const float* position, float* coefficients, float* occlusion) {
  for (int k = 0; k < kProbeCoefficients; ++k) {
    coefficients[k] = position[0] * float(k + 1) + position[1] * 0.5f - position[2] * float(k % 3);
  }
  for (int k = 0; k < 4; ++k) occlusion[k] = position[k % 3] + float(k);
}

void EngineHost::InterpolateLightProbes(void* context, const float* positions, int32_t* hints, float* coefficients,
                                        float* occlusion, int32_t count) {
  EngineHost& host = Active();
  {
    std::lock_guard<std::mutex> lock(host.mutex_);
    if (host.Checking()) host.probeCalls_.push_back({context, positions, hints, coefficients, occlusion, count});
  }
  for (int32_t q = 0; q < count; ++q) {
    ProbeValuesAt(positions + 3 * q, coefficients + kProbeCoefficients * q, occlusion + 4 * q);
    hints[q] = ProbeHintAt(positions + 3 * q);
  }
}

// The cast drops the fraction before the multiplication, so an x of 2.9 gives 2*7 + 1 = 15.
int32_t EngineHost::ProbeHintAt(const float* position) { return int32_t(position[0]) * 7 + 1; }

std::vector<EngineHost::ProbeCall> EngineHost::ProbeCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return probeCalls_;
}

// Replaces the one transform array the host knows and resets the call counts. It takes no lock, so
// call it while no job reads transforms. Pointers returned for the previous array are invalid
// afterwards.
void EngineHost::SetTransformArray(uint64_t handle, std::vector<int32_t> sortedToUser,
                                   std::vector<Transform> transforms) {
  transformArray_ = handle;
  sortedToUser_ = std::move(sortedToUser);
  transforms_ = std::move(transforms);
  transformAccess_.clear();
  // The entries point into transforms_, so they are built after the move, and that vector must not
  // change size while they are in use.
  for (size_t s = 0; s < transforms_.size(); ++s) transformAccess_.push_back({&transforms_[s], s});
  for (auto& calls : transformCalls_) calls = 0;
}

// Counts the call even when the handle is wrong. Handle 0 is never accepted, not even before a
// test has set an array. The caller must not hold mutex_, because RecordError takes it.
bool EngineHost::IsTransformArray(TransformFunction function, uint64_t handle) {
  ++transformCalls_[function];
  if (handle == transformArray_ && transformArray_ != 0) return true;
  RecordError("transform array " + std::to_string(handle) + " is not the one the test set up");
  return false;
}

// Returns the host's own storage, not a copy; it stays valid until the next SetTransformArray. A
// wrong handle gives null and a recorded error.
const int32_t* EngineHost::GetSortedToUserIndex(uint64_t handle) {
  EngineHost& host = Active();
  return host.IsTransformArray(kSortedToUser, handle) ? host.sortedToUser_.data() : nullptr;
}

const void* EngineHost::GetSortedTransformAccess(uint64_t handle) {
  EngineHost& host = Active();
  return host.IsTransformArray(kSortedAccess, handle) ? host.transformAccess_.data() : nullptr;
}

// Common path of the four transform getters: it counts the call, checks that the caller zeroed the
// output, and copies the field. The caller must not hold mutex_, because RecordError takes it.
void EngineHost::ReadTransform(TransformFunction function, const float* field, int count, float* output) {
  ++transformCalls_[function];
  for (int k = 0; k < count; ++k) {
    // One non-zero value is enough, so a call records at most one error, and the read still goes
    // ahead.
    if (output[k] != 0.0f) {
      RecordError("a transform read into an output that was not zeroed");
      break;
    }
  }
  std::memcpy(output, field, sizeof(float) * count);
}

// The entry must be one of those SetTransformArray built, since the cast relies on that layout.
void EngineHost::GetPosition(const void* entry, float* position) {
  const auto& access = *static_cast<const TransformAccessEntry*>(entry);
  Active().ReadTransform(kPosition, access.transform->position, 3, position);
}

void EngineHost::GetRotation(const void* entry, float* rotation) {
  const auto& access = *static_cast<const TransformAccessEntry*>(entry);
  Active().ReadTransform(kRotation, access.transform->rotation, 4, rotation);
}

void EngineHost::GetLocalScale(const void* entry, float* scale) {
  const auto& access = *static_cast<const TransformAccessEntry*>(entry);
  Active().ReadTransform(kLocalScale, access.transform->localScale, 3, scale);
}

void EngineHost::GetLocalToWorldMatrix(const void* entry, float* matrix) {
  const auto& access = *static_cast<const TransformAccessEntry*>(entry);
  Active().ReadTransform(kLocalToWorld, access.transform->localToWorld, 16, matrix);
}

int32_t EngineHost::GetGraphicsDeviceType() {
  EngineHost& host = Active();
  std::lock_guard<std::mutex> lock(host.mutex_);
  // Each call counts, so a test can see whether its caller asks once or again and again.
  host.graphicsDeviceTypeCalls_ += 1;
  return host.graphicsDeviceType_;
}

// Predicates are kept per context pointer, and a second one for the same context replaces the
// first. They run under mutex_, so they must not call locking members of the host.
void EngineHost::SetOcclusionPredicate(const void* context, OcclusionPredicate predicate) {
  std::lock_guard<std::mutex> lock(mutex_);
  occlusionPredicates_[context] = std::move(predicate);
}

int64_t EngineHost::OcclusionTestCalls() const { return occlusionTestCalls_.load(); }

std::vector<std::array<float, 6>> EngineHost::OcclusionTestBoxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return occlusionTestBoxes_;
}

int32_t EngineHost::OcclusionTestAabb(void* context, const float* box) {
  EngineHost& host = Active();
  host.occlusionTestCalls_.fetch_add(1);
  std::lock_guard<std::mutex> lock(host.mutex_);
  std::array<float, 6> copy;
  std::memcpy(copy.data(), box, sizeof(copy));
  if (host.Checking()) host.occlusionTestBoxes_.push_back(copy);
  auto found = host.occlusionPredicates_.find(context);
  if (found == host.occlusionPredicates_.end()) {
    host.errors_.push_back("OcclusionTestAABB_Injected with a context that has no predicate");
    return 3;
  }
  // Only the low bit is the answer.
  return found->second(copy.data()) ? 3 : 2;
}

}  // namespace korvo::test
