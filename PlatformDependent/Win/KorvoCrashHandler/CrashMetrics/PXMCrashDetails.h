#pragma once

#include <cstdint>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"
#include "Runtime/Containers/HashTable.h"
#include "Runtime/Strings/EngineString.h"

// The module key of a frame: its debug id, else its managed image path,
// else its module name; empty when it has none of them. An id of zeros only
// (no PDB signature) counts as none.
StringView GetModuleKey(const CallstackEntry& entry);

// Owns the crash details of one crash and fills the crashing thread's stack
// and modules from the walk, each once hashed and once plain.
class PXMCrashDetails final : public StackWalkListener {
 public:
  // The context (not owned) hashes the hashed variant's identifiers; without
  // one they stay empty there.
  explicit PXMCrashDetails(HashContext* hashContext) : hashContext_(hashContext) {}

  CrashDetailsData& details() { return details_; }
  const CrashDetailsData& details() const { return details_; }

  // The time of the crash and the build-farm job id.
  void InitializeDetails();
  // The crashing thread's record, its exception code and address; the walk's
  // frames go to it.
  void SetExceptionInfo(const CrashDataBlock& record);
  // Keeps the newest five tags.
  void AddError(const std::string& tag);
  // The game's device-information JSON.
  void ReadDeviceInfo(const std::string& json);

  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char*) override {}
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override;
  void OnThreadBegin(uint32_t, const char*, bool crashing) override {
    if (crashing) isCrashing_ = true;
  }
  void OnThreadEnd() override { isCrashing_ = false; }
  // Its frame records carry the function names.
  bool ReadsNativeSymbolNames() const override { return true; }
  bool ReadsWalkerOutput() const override { return false; }

 private:
  HashContext& Hashing() { return hashContext_ ? *hashContext_ : withoutProvider_; }

  CrashDetailsData details_;
  HashContext* hashContext_;
  HashContext withoutProvider_;
  bool isCrashing_ = false;
  HashMap<EngineString, uint32_t> moduleIndexByKey_{kMemCrashDetails};
};
