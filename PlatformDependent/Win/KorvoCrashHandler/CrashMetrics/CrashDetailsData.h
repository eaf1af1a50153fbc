#pragma once

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/ModuleRecords.h"
#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"

inline constexpr size_t kMaxCrashErrors = 5;

struct ThreadInfoData {
  static constexpr const char* kTypeName = "ThreadInfoData";
  uint32_t thread_id = 0;
  uint64_t exception_code = 0;
  uint64_t exception_address = 0;
  // In walk order: the crash site first.
  DynamicArray<BaseStackFrameData> stacktrace{kMemCrashDetails};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// The game's device information, passed on as the game sent it.
struct DeviceInfo {
  static constexpr const char* kTypeName = "DeviceInfo";
  EngineString korvo_editor_platform{kMemCrashDetails};
  EngineString korvo_editor_os{kMemCrashDetails};
  EngineString processor_type{kMemCrashDetails};
  EngineString processor_manufacturer{kMemCrashDetails};
  int32_t physical_memory_mb = 0;
  int32_t gpu_device_id = 0;
  EngineString gpu_device_name{kMemCrashDetails};
  EngineString gpu_device_type{kMemCrashDetails};
  EngineString gpu_device_vendor{kMemCrashDetails};
  EngineString gpu_device_version{kMemCrashDetails};
  EngineString gpu_driver_file_version{kMemCrashDetails};
  int32_t gpu_memory_size_mb = 0;
  EngineString gpu_threading_mode{kMemCrashDetails};
  int32_t gpu_shader_level = 0;
  bool gpu_has_tiled_gpu = false;
  bool graphics_caps_initialized = false;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// The build-farm job the crash happened in.
struct CIInfoData {
  static constexpr const char* kTypeName = "CIInfoData";
  EngineString job_id{kMemCrashDetails};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct StageTimingData {
  static constexpr const char* kTypeName = "StageTimingData";
  int32_t stage = 0;
  uint32_t stage_duration_ms = 0;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// The handler's own description of one crash. Modules and frames are held
// twice, hashed and plain; `is_hashed` picks the pair that is written and
// the pair that is read.
struct CrashDetailsData {
  bool is_hashed = true;
  EngineString version{"3.4.0", kMemCrashDetails};
  EngineString crash_hash{kMemCrashDetails};
  EngineString crash_guid{kMemCrashDetails};
  EngineString hash_version{"1.0", kMemCrashDetails};
  uint64_t timestamp = 0;
  DynamicArray<ThreadInfoData> hashedThreads{kMemCrashDetails};
  DynamicArray<ThreadInfoData> plainThreads{kMemCrashDetails};
  DynamicArray<ModuleData> hashedModules{kMemCrashDetails};
  DynamicArray<ModuleData> plainModules{kMemCrashDetails};
  DeviceInfo device_info;
  EngineString debug_hint{kMemCrashDetails};
  int32_t mono_load_status = -1;
  EngineString scripting_backend{kMemCrashDetails};
  uint64_t process_committed_memory_mb = 0;
  CIInfoData ci;
  DynamicArray<EngineString> errors{kMemCrashDetails};
  DynamicArray<StageTimingData> stage_timings{kMemCrashDetails};
  uint32_t total_processing_time_ms = 0;
  int32_t total_thread_count = 0;

  // Keeps the newest kMaxCrashErrors tags.
  void AddError(StringView tag);

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// The details as one compact JSON object; stacks are written outermost frame
// first, the crash site last.
EngineString SerializeCrashDetails(const CrashDetailsData& details);

// Reads a JSON text into `details` (existing values stay where the text has
// no member); stacks come back in walk order.
void ReadCrashDetails(const char* json, CrashDetailsData& details);

// The game's device-information JSON into `info`, member by member.
void ReadDeviceInfo(const char* json, DeviceInfo& info);
