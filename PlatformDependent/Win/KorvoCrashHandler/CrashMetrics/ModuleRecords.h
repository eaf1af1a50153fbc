#pragma once

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CallstackEntry.h"
#include "Runtime/Strings/EngineString.h"

// One module of the crashing thread's stack as the crash details list it.
// The members without a JSON name are kept for building the record only.
struct ModuleData {
  static constexpr const char* kTypeName = "ModuleData";
  uint64_t image_addr = 0;
  EngineString code_file{kMemCrashDetails};
  EngineString codeName{kMemCrashDetails};
  EngineString debug_file{kMemCrashDetails};
  EngineString debugName{kMemCrashDetails};
  EngineString debug_id{kMemCrashDetails};
  EngineString codePath{kMemCrashDetails};
  EngineString debugPath{kMemCrashDetails};
  uint64_t index = 0;
  bool isManaged = false;
  bool is_drask_cache = false;
  bool is_package_cache = false;
  bool has_guid_in_name = false;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// One frame: its address and the index of its module in the module list.
struct BaseStackFrameData {
  static constexpr const char* kTypeName = "BaseStackFrameData";
  uint64_t instruction_addr = 0;
  uint32_t module_index = 0;
  EngineString function_name{kMemCrashDetails};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// With a hash context the file names are hashed (the hashed variant);
// without one they are copied.
ModuleData BuildModuleRecord(const CallstackEntry& entry, HashContext* context, uint64_t moduleIndex);

// With a hash context a managed frame's name is hashed and a native frame's
// name dropped; without one the name is copied.
BaseStackFrameData BuildFrameRecord(const CallstackEntry& entry, uint32_t moduleIndex, HashContext* context);
