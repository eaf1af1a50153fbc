#pragma once

#include <memory>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"
#include "Runtime/Strings/EngineString.h"

// Fills the cloud report's native-crash threads and frames from a walk.
// For the editor only the frames of images under the editor's folder (two
// levels above the handler's) count as under root for the stack hash.
class CrashReportListener final : public StackWalkListener {
 public:
  static constexpr size_t kMaxThreads = 1024;

  // Marks the report as holding a native crash; `report` is not owned.
  explicit CrashReportListener(CrashReport* report);

  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char*) override {}
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override;
  void OnThreadBegin(uint32_t index, const char* name, bool crashing) override;
  void OnThreadEnd() override;
  // Frames reach the report by module, base, pc and PDB fields only.
  bool ReadsNativeSymbolNames() const override { return false; }
  bool ReadsWalkerOutput() const override { return false; }

  const EngineString& rootPath() const { return rootPath_; }

 private:
  CrashReport* report_;
  std::unique_ptr<Thread> currentThread_;
  EngineString rootPath_;
};
