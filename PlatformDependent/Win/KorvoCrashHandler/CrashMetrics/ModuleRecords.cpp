/*
 * Copies one walk entry into the module and frame records of the crash details; the caller passes
 * a context for the hashed variant and null for the plain one. Paths and plain names stay in the
 * module record in both cases, but ModuleData's Transfer skips them.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/ModuleRecords.h"

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/ModulePathChecks.h"

namespace {

EngineString HashedOrCopied(HashContext* context, const EngineString& text) {
  return context ? HashIdentifier(*context, text) : text;
}

}  // namespace

ModuleData BuildModuleRecord(const CallstackEntry& entry, HashContext* context, uint64_t moduleIndex) {
  ModuleData module;
  module.image_addr = entry.imageBase;
  module.index = moduleIndex;
  module.codePath.Assign(StringView(entry.isManaged ? entry.managedImagePath : entry.loadedImageName));
  module.debugPath.Assign(StringView(entry.pdbPath));
  // Needs the path assigned above. The file name alone is hashed, so the same name gives the same
  // digest whatever folder it lies in.
  module.codeName = FileNameOfPath(module.codePath);
  module.code_file = HashedOrCopied(context, module.codeName);
  module.debugName = FileNameOfPath(module.debugPath);
  module.debug_file = HashedOrCopied(context, module.debugName);
  module.debug_id.Assign(StringView(entry.pdbId));
  module.isManaged = entry.isManaged != 0;
  // These checks read the plain path, so both variants get the same flags.
  module.is_drask_cache = IsInDirectoryNamed(module.codePath, "draskcache");
  module.is_package_cache = IsInDirectoryNamed(module.codePath, "packagecache");
  module.has_guid_in_name = HasGuidInName(module.codePath);
  return module;
}

BaseStackFrameData BuildFrameRecord(const CallstackEntry& entry, uint32_t moduleIndex, HashContext* context) {
  BaseStackFrameData frame;
  frame.instruction_addr = entry.pc;
  frame.module_index = moduleIndex;
  if (context == nullptr) {
    frame.function_name.Assign(StringView(entry.name));
  } else if (entry.isManaged) {
    frame.function_name = HashIdentifier(*context, StringView(entry.name));
  }
  return frame;
}
