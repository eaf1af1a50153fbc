/*
 * Collects the crash details while the stack walker reports the crashing thread. SetExceptionInfo
 * must run before the walk: it creates the thread record that OnCallstackEntry appends to, and
 * frames that arrive without one are ignored. Modules are numbered in the order they first appear,
 * and the hashed and plain lists grow in step, so one index serves both.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMCrashDetails.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/EnvironmentVariable.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/UnixTime.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

// The id of a module without a PDB signature (a zero GUID and age), or none.
bool IsZeroPdbId(const char* pdbId) {
  while (*pdbId == '0') ++pdbId;
  // True when nothing but zeros was skipped: "000" and the empty id reach the end, "0A1" stops at
  // the A.
  return *pdbId == '\0';
}

}  // namespace

StringView GetModuleKey(const CallstackEntry& entry) {
  // Every module without a signature has the zero id; as a key it would
  // make them all one module.
  if (!IsZeroPdbId(entry.pdbId)) return StringView(entry.pdbId);
  for (const char* key : {entry.managedImagePath, entry.moduleName}) {
    if (key[0] != '\0') return StringView(key);
  }
  return StringView();
}

void PXMCrashDetails::InitializeDetails() {
  details_.timestamp = CurrentUnixTimeMs();
  details_.ci.job_id.Assign(StringView(StdWideToUTF8(GetEnvironmentVariableText(L"KENDRY_JOB_ID"))));
}

void PXMCrashDetails::SetExceptionInfo(const CrashDataBlock& record) {
  isCrashing_ = false;
  ThreadInfoData thread;
  thread.thread_id = record.threadId;
  thread.exception_code = static_cast<uint32_t>(record.exceptionRecord.ExceptionCode);
  thread.exception_address = reinterpret_cast<uint64_t>(record.exceptionRecord.ExceptionAddress);
  details_.hashedThreads.PushBack(thread);
  details_.plainThreads.PushBack(thread);
}

void PXMCrashDetails::AddError(const std::string& tag) { details_.AddError(StringView(tag)); }

// The leading :: picks the free function; without it the name would find this member.
void PXMCrashDetails::ReadDeviceInfo(const std::string& json) { ::ReadDeviceInfo(json.c_str(), details_.device_info); }

void PXMCrashDetails::OnCallstackEntry(uint32_t type, CallstackEntry& entry) {
  // Frames belong to the crashing thread's record, made before the walk.
  if (!isCrashing_ || type == kEndMarker || details_.hashedThreads.empty()) return;
  const StringView key = GetModuleKey(entry);
  if (key.empty()) {
    ConsolePrintf("WARNING: PXMCrashDetails::OnCallstackEntry: No valid key for entry: %p\n",
                  reinterpret_cast<void*>(entry.imageBase));
    // The frame is left out of both stacks, since it could name no module.
    return;
  }
  const EngineString keyText(key, kMemCrashDetails);
  uint32_t moduleIndex = static_cast<uint32_t>(details_.hashedModules.size());
  // Insert keeps the index of a key it already holds. Keys A, B, A give 0, 1 and again 0, and the
  // third frame reuses the first module record.
  const auto [bucket, inserted] = moduleIndexByKey_.Insert(keyText, moduleIndex);
  if (inserted) {
    details_.hashedModules.PushBack(BuildModuleRecord(entry, &Hashing(), moduleIndex));
    details_.plainModules.PushBack(BuildModuleRecord(entry, nullptr, moduleIndex));
  } else {
    moduleIndex = bucket->value;
  }
  details_.hashedThreads[0].stacktrace.PushBack(BuildFrameRecord(entry, moduleIndex, &Hashing()));
  details_.plainThreads[0].stacktrace.PushBack(BuildFrameRecord(entry, moduleIndex, nullptr));
}
