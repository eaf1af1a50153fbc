#include "PlatformDependent/Win/KorvoCrashHandler/Report/PXMCrashDetails.h"

#include <windows.h>

namespace {

// Between 1601-01-01 and 1970-01-01, in 100-nanosecond units.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

}  // namespace

void PXMCrashDetails::InitializeDetails() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  details_.timestamp = (ticks - kUnixEpochInFileTime) / 10000;
  char jobId[256];
  const DWORD length = GetEnvironmentVariableA("KENDRY_JOB_ID", jobId, sizeof(jobId));
  if (length > 0 && length < sizeof(jobId)) details_.ci_job_id.Assign(jobId, length);
}

void PXMCrashDetails::SetExceptionInfo(const CrashDataBlock& record) {
  isCrashing_ = false;
  ThreadInfoData thread;
  thread.thread_id = record.threadId;
  thread.exception_code = static_cast<uint32_t>(record.exceptionRecord.ExceptionCode);
  thread.exception_address = reinterpret_cast<uint64_t>(record.exceptionRecord.ExceptionAddress);
  details_.hashedThreads.push_back(thread);
  details_.plainThreads.push_back(thread);
}

void PXMCrashDetails::AddError(const std::string& tag) {
  if (details_.errors.size() >= kMaxCrashErrors) details_.errors.erase(details_.errors.begin());
  details_.errors.emplace_back(tag, kMemCrashDetails);
}

void PXMCrashDetails::ReadDeviceInfo(const std::string&) {}
