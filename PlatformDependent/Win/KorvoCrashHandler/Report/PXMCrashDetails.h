#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashDataBlock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Report/HashContext.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"
#include "Runtime/Strings/EngineString.h"

inline constexpr MemoryLabel kMemCrashDetails{113};
inline constexpr size_t kMaxCrashErrors = 5;

struct ThreadInfoData {
  uint32_t thread_id = 0;
  uint64_t exception_code = 0;
  uint64_t exception_address = 0;
};

struct StageTimingData {
  int32_t stage = 0;
  uint32_t stage_duration_ms = 0;
};

// The handler's own description of one crash. The crash-metrics file and
// the bug reporter's file carry it as JSON.
struct CrashDetailsData {
  bool is_hashed = true;
  EngineString version{"3.4.0", kMemCrashDetails};
  EngineString crash_hash{kMemCrashDetails};
  EngineString crash_guid{kMemCrashDetails};
  EngineString hash_version{"1.0", kMemCrashDetails};
  uint64_t timestamp = 0;
  std::vector<ThreadInfoData> hashedThreads;
  std::vector<ThreadInfoData> plainThreads;
  EngineString debug_hint{kMemCrashDetails};
  int32_t mono_load_status = -1;
  EngineString scripting_backend{kMemCrashDetails};
  uint64_t process_committed_memory_mb = 0;
  EngineString ci_job_id{kMemCrashDetails};
  std::vector<EngineString> errors;
  std::vector<StageTimingData> stage_timings;
  uint32_t total_processing_time_ms = 0;
  int32_t total_thread_count = 0;
};

// Owns the crash details and fills the crashing thread's stack from the
// walk. The walk's frames are not recorded yet.
class PXMCrashDetails final : public StackWalkListener {
 public:
  explicit PXMCrashDetails(HashContext* hashContext) : hashContext_(hashContext) {}

  CrashDetailsData& details() { return details_; }
  const CrashDetailsData& details() const { return details_; }

  // The time of the crash and the build-farm job id.
  void InitializeDetails();
  // The crashing thread, its exception code and address.
  void SetExceptionInfo(const CrashDataBlock& record);
  // Keeps the newest five tags.
  void AddError(const std::string& tag);
  // The game's device information JSON. Not read yet.
  void ReadDeviceInfo(const std::string& json);

  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char*) override {}
  void OnCallstackEntry(uint32_t, CallstackEntry&) override {}
  void OnThreadBegin(uint32_t, const char*, bool crashing) override { isCrashing_ = crashing; }
  void OnThreadEnd() override { isCrashing_ = false; }

 private:
  CrashDetailsData details_;
  HashContext* hashContext_;
  bool isCrashing_ = false;
};
