#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProcessCrash.h"

// After windows.h, which they need.
#include <psapi.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CloudReportCache.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/InitializeCrashReport.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/StackHash.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/BugReporterCommandLine.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashAttachments.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashMinidump.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashProcessingStage.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialog.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/StageTimer.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/TestWalkListener.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMCrashDetails.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMReportWriter.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashReportListener.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoJitRegistration.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoRuntimeBinding.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

constexpr DWORD kExecutablePathCapacity = 2048;
constexpr size_t kCrashHashLength = 64;

std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer text is cut to 255 characters and still ends with a zero, so this suits short tags and
  // names, not paths.
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

std::string ToUTF8(const std::wstring& text) { return StdWideToUTF8(text); }

// Everything one crash owns, released when the pipeline returns (the
// thread handles, the hashing provider, the walker and the listeners).
class CrashPipeline {
 public:
  CrashPipeline(uint32_t processId, HANDLE process, const CrashHandlerConfig& config)
      : processId_(processId),
        process_(process),
        config_(config),
        hashContext_(OpenHashContext()),
        crashDetails_(hashContext_),
        details_(crashDetails_.details()),
        writer_(config),
        timer_(writer_) {}

  // The body runs before the members are destroyed, so the writer is closed and the hash context
  // released while crashDetails_ still exists.
  ~CrashPipeline() {
    writer_.Close();
    CloseHashContext(&hashContext_);
  }

  CrashPipeline(const CrashPipeline&) = delete;
  CrashPipeline& operator=(const CrashPipeline&) = delete;

  int Run(uint64_t recordAddress, bool terminate, bool waitForUser, bool skipMinidump, HANDLE responseEvent);

 private:
  void SetUp();
  int ReadRecord(uint64_t recordAddress);
  void PrepareFolderWindowAndReport();
  void BindMonoAndLoadModules();
  void WalkAndCacheReport();
  void WalkThreadWithListeners(StackWalkListener& listener, uint32_t& counter, bool& allOk, HANDLE thread,
                               bool isCrashing);
  void WriteReportOutputs();
  void WriteMinidump(bool skipMinidump);
  void ReleaseGame(bool terminate, HANDLE responseEvent);
  void LaunchBugReporter();

  // AddError followed by a rewrite of the crash-metrics file.
  void Tag(const std::string& tag) {
    crashDetails_.AddError(tag);
    writer_.UpdateCrashDetails(details_);
  }
  void Stage(int stage) { timer_.RecordStageTiming(details_, stage); }

  const uint32_t processId_;
  const HANDLE process_;
  const CrashHandlerConfig& config_;
  HashContext* hashContext_;
  PXMCrashDetails crashDetails_;
  CrashDetailsData& details_;
  PXMReportWriter writer_;
  StageTimer timer_;
  ProgressDialog& dialog_ = GetProgressDialog();
  std::unique_ptr<GameThreads> threads_;
  CrashDataBlock record_{};
  std::wstring crashFolder_;
  std::wstring dumpPath_;
  std::wstring executablePath_;
  std::unique_ptr<CrashReport> report_;
  std::unique_ptr<OutOfProcessMono::Reader> monoReader_;
  std::unique_ptr<CrashStackWalker> walker_;
  // Goes before the reader and the walker it registered with.
  std::unique_ptr<MonoJitRegistration> jitRegistration_;
  std::vector<std::wstring> reportFiles_;
  std::wstring bugReporterFile_;
  std::string crashHash_ = std::string(kCrashHashLength, '0');
  bool launched_ = false;
};

// Returns ReadRecord's code when the record is unusable and kCrashNonFatal for a crash that is not
// fatal, whether or not the reporter started. For a fatal crash it is 1 when the reporter started
// and 0 when it did not.
int CrashPipeline::Run(uint64_t recordAddress, bool terminate, bool waitForUser, bool skipMinidump,
                       HANDLE responseEvent) {
  SetUp();
  const int recordResult = ReadRecord(recordAddress);
  if (recordResult != 0) return recordResult;
  crashDetails_.SetExceptionInfo(record_);
  Stage(kStageExceptionData);

  PrepareFolderWindowAndReport();
  BindMonoAndLoadModules();
  dialog_.SetProgress(20);
  Stage(kStageModulesLoaded);

  WalkAndCacheReport();
  dialog_.SetProgress(40);

  WriteReportOutputs();
  WriteMinidump(skipMinidump);
  dialog_.SetProgress(80);

  // The stack walk and the dump both need the live process, so they must be finished by now; after
  // this call the game may be gone. Copying attachments needs only the disk.
  ReleaseGame(terminate, responseEvent);
  CopyAttachments(config_.attachedFiles, crashFolder_, &reportFiles_);
  dialog_.SetProgress(100);
  Stage(kStageCompleted);
  writer_.UpdateCrashDetails(details_);
  // The second write of this file replaces the first with the details gathered since then. It must
  // come before the launch, because the reporter may be handed this path.
  if (!bugReporterFile_.empty()) writer_.WriteBugReporterJson(details_, bugReporterFile_);

  if (!config_.bugReporterAppPath.empty()) LaunchBugReporter();
  if (waitForUser) {
    dialog_.Complete();
  } else {
    dialog_.Close();
  }
  if (!record_.IsFatal()) return kCrashNonFatal;
  return launched_ ? 1 : 0;
}

void CrashPipeline::SetUp() {
  crashDetails_.InitializeDetails();
  details_.crash_hash.Assign(StringView(crashHash_));
  if (config_.isEditor && !writer_.CreateAndPrepareCrashFile()) {
    ConsolePrintf("PXMReportWriter: Failed to create crash file \"%s\"\n", config_.pxmCrashFilePath.c_str());
  }
  writer_.SetBackupPath(config_.pxmBackupFilePath);
  Stage(kStageStarted);
  details_.scripting_backend.Assign(StringView("Mono"));

  PROCESS_MEMORY_COUNTERS_EX memory{};
  if (GetProcessMemoryInfo(process_, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory))) {
    // Bytes become whole mebibytes, rounded down: 1610612736 >> 20 is 1536.
    details_.process_committed_memory_mb = memory.PrivateUsage >> 20;
  } else {
    ConsolePrintf("Failed to get process memory info for PID %d (error %lu)\n", static_cast<int>(processId_),
                  GetLastError());
  }
  // The thread list is fixed here, before the record is read; threads the game starts later are
  // not walked.
  threads_ = std::make_unique<GameThreads>(processId_);
}

// 0 for a record that passed its checks, else the pipeline's result.
int CrashPipeline::ReadRecord(uint64_t recordAddress) {
  const int pid = static_cast<int>(processId_);
  SIZE_T read = 0;
  // The call fails if any part of the range is unreadable, so success means a full record and
  // `read` needs no check. From here on the checks and later steps use this private copy, which
  // the game can no longer change.
  if (!ReadProcessMemory(process_, reinterpret_cast<const void*>(recordAddress), &record_, sizeof(record_), &read)) {
    ConsolePrintf("Failed to read PID %d's memory at %p (%d bytes)\n", pid, reinterpret_cast<void*>(recordAddress),
                  static_cast<int>(sizeof(record_)));
    Tag("read_memory");
    return kExitReadCrashRecordFailed;
  }
  switch (CheckCrashDataBlock(record_, processId_)) {
    case CrashDataCheck::kValid:
      return 0;
    case CrashDataCheck::kWrongMagic:
      ConsolePrintf("Crash data sent by PID %d is corrupt: expected magic '0x%llx' but got '0x%llx'\n", pid,
                    static_cast<unsigned long long>(CrashDataBlock::kMagic),
                    static_cast<unsigned long long>(record_.magic));
      // The tag carries the value in decimal and the log line in hex: a magic of 0x10 is tagged
      // corrupt_magic:16.
      Tag(Format("corrupt_magic:%llu", static_cast<unsigned long long>(record_.magic)));
      break;
    case CrashDataCheck::kWrongSize:
      ConsolePrintf("Crash data sent by PID %d is corrupt: expected size %d but got %d\n", pid,
                    static_cast<int>(CrashDataBlock::kSize), static_cast<int>(record_.size));
      Tag(Format("corrupt_size:%d", static_cast<int>(record_.size)));
      break;
    case CrashDataCheck::kWrongProcessId:
      ConsolePrintf("Crash data sent by PID %d is corrupt: expected to agree on PID but got %d\n", pid,
                    static_cast<int>(record_.processId));
      Tag("corrupt_pid");
      break;
  }
  return kExitBadCrashRecord;
}

void CrashPipeline::PrepareFolderWindowAndReport() {
  const CrashDirectory directory = CreateCrashDirectory(StdUTF8ToWide(config_.crashReportPath));
  // The path is kept even when the folder could not be made. The dump and the attachment copies
  // then fail on their own, and each attachment is listed under its original path instead.
  crashFolder_ = directory.path;
  if (!directory.created) {
    ConsolePrintf("Couldn't create crash dump directory: %s\n", ToUTF8(crashFolder_).c_str());
    Tag("create_dump_dir");
  }

  wchar_t path[kExecutablePathCapacity];
  const DWORD length = GetModuleFileNameExW(process_, nullptr, path, kExecutablePathCapacity);
  if (length == 0) {
    const DWORD error = GetLastError();
    ConsolePrintf("Failed to get process file name for PID %d (error %lu)\n", static_cast<int>(processId_), error);
    Tag(Format("get_proc_filename:%lu", error));
  } else {
    executablePath_.assign(path, length);
  }

  // Comes after the module lookup because the window takes the executable's path, which is empty
  // if the lookup failed.
  if (config_.showDialog) {
    dialog_.Show(executablePath_, StdUTF8ToWide(config_.appName), StdUTF8ToWide(config_.info));
  }
  dumpPath_ = crashFolder_ + L"\\crash.dmp";
  report_ = InitializeCrashReport(config_);
  if (!report_) ConsolePrintf("Warning: InitializeCrashReport returned null (no ReportJson metadata available)\n");
}

void CrashPipeline::BindMonoAndLoadModules() {
  details_.mono_load_status = BindMonoRuntime(config_.monoPath, process_, record_, &monoReader_);
  Stage(kStageMonoStatus);
  walker_ = std::make_unique<CrashStackWalker>(process_, GetProcessId(process_), CrashStackWalker::kCrashOptions,
                                               CrashStackWalker::kCrashMaxRecursion, monoReader_.get());
  walker_->LoadProcessModules(false);
  if (monoReader_) jitRegistration_ = std::make_unique<MonoJitRegistration>(process_, *monoReader_, *walker_);
}

void CrashPipeline::WalkAndCacheReport() {
  if (!report_ && config_.isEditor) report_ = std::make_unique<CrashReport>();
  if (!report_) return;

  CrashReportListener reportListener(report_.get());
  StackWalkListenerList listeners;
  if (StackWalkListener* testListener = TestWalkListenerForCrash()) listeners.Add(testListener);
  listeners.Add(&reportListener);
  if (config_.isEditor) listeners.Add(&crashDetails_);
  walker_->SetListener(&listeners);
  bool allOk = true;
  uint32_t counter = 0;
  const std::vector<HANDLE>& threads = threads_->handles();
  if (config_.isEditor) {
    for (HANDLE thread : threads) {
      if (GetThreadId(thread) != record_.threadId) continue;
      WalkThreadWithListeners(listeners, counter, allOk, thread, true);
      break;
    }
  } else {
    std::vector<uint32_t> ids;
    for (HANDLE thread : threads) ids.push_back(GetThreadId(thread));
    // Only as many as the report holds are walked, the crashing one always.
    const std::vector<size_t> picked = PickThreadsToWalk(ids, record_.threadId, CrashReportListener::kMaxThreads);
    if (picked.size() < threads.size()) {
      ConsolePrintf("%zu of the game's %zu threads are left out of the report, which holds %zu\n",
                    threads.size() - picked.size(), threads.size(), CrashReportListener::kMaxThreads);
    }
    for (size_t index : picked) {
      WalkThreadWithListeners(listeners, counter, allOk, threads[index], ids[index] == record_.threadId);
    }
  }
  walker_->SetListener(nullptr);
  details_.total_thread_count = static_cast<int32_t>(threads.size());
  if (!allOk) Tag("stack_walk");
  report_->vistar_session_id.Assign(StringView(config_.vistarSessionId));
  if (!config_.crashReportingEnabled) {
    ConsolePrintf("Crash reporting disabled, skipping crash report caching.\n");
  } else if (!WriteCloudCrashReport(*report_)) {
    // Also a report without a project id: it could never be delivered.
    ConsolePrintf("Failed to cache crash report.\n");
    Tag("cache_report");
  }
}

void CrashPipeline::WalkThreadWithListeners(StackWalkListener& listener, uint32_t& counter, bool& allOk,
                                            HANDLE thread, bool isCrashing) {
  const int threadId = static_cast<int>(GetThreadId(thread));
  // The name is a temporary that dies with this statement, so a listener that keeps it must copy
  // the text. The index counts walked threads from 0.
  listener.OnThreadBegin(counter++, Format("Thread %d", threadId).c_str(), isCrashing);
  // Starts as false so that a walk cut short by an exception counts as failed.
  bool walked = false;
  if (!GuardedStackWalk(*walker_, thread, &walked)) {
    ConsolePrintf("Exception encountered during stack walk of thread %d\n", threadId);
  }
  // A walk that found no context or no library has failed as well.
  if (!walked) allOk = false;
  // Also runs after a failed walk, so that each OnThreadBegin has its matching end.
  listener.OnThreadEnd();
}

void CrashPipeline::WriteReportOutputs() {
  if (!report_) return;
  crashHash_ = report_->has_native_crash ? ComputeStackHash(*report_).ToStd() : std::string();
  details_.crash_hash.Assign(StringView(crashHash_));
  details_.crash_guid = report_->client_report_id;
  crashDetails_.ReadDeviceInfo(config_.deviceInfo);
  Stage(kStageStackWalkAndReport);

  const std::wstring path = GetTempDir() + L"BugReporterCrashReportJson\\CrashReport_" +
                            StdUTF8ToWide(report_->client_report_id.ToStd()) + L".json";
  bugReporterFile_ = path;
  // Listed for the reporter only when this first write succeeds; the rewrite at the end of Run
  // does not add it.
  if (writer_.WriteBugReporterJson(details_, path)) reportFiles_.push_back(path);

  if (!config_.vistarCrashFilePath.empty() &&
      !WriteWholeFile(StdUTF8ToWide(config_.vistarCrashFilePath), SerializeCrashReport(*report_))) {
    ConsolePrintf("Could not write Vistar crash report to path: %s\n", config_.vistarCrashFilePath.c_str());
  }
}

void CrashPipeline::WriteMinidump(bool skipMinidump) {
  if (skipMinidump) {
    ConsolePrintf("Skipping minidump collection as requested.\n");
    Stage(kStageMinidumpSkipped);
    return;
  }
  const int code = WriteCrashMinidump(process_, dumpPath_, record_);
  if (code == 0) {
    reportFiles_.push_back(dumpPath_);
  } else {
    ConsolePrintf("Failed to generate minidump at '%s' (%x)\n", ToUTF8(dumpPath_).c_str(),
                  static_cast<unsigned>(code));
    // The code is tagged as a signed decimal and logged in hex: E_FAIL appears as
    // gen_minidump:-2147467259 in the tag and as 80004005 in the log.
    Tag(Format("gen_minidump:%d", code));
  }
  Stage(kStageMinidumpCollected);
}

void CrashPipeline::ReleaseGame(bool terminate, HANDLE responseEvent) {
  // A crash that is not fatal never ends the game, even when termination was asked for. The event
  // is set only on this path.
  if (!terminate || !record_.IsFatal()) {
    SetEvent(responseEvent);
    return;
  }
  // The game exits with its own exception code, for example 0xC0000005 after an access violation.
  const unsigned code = static_cast<unsigned>(record_.exceptionRecord.ExceptionCode);
  if (TerminateProcess(process_, code)) {
    ConsolePrintf("TerminateProcess called with exit code 0x%x, result: success\n", code);
  } else {
    // Read before the log call, which could change the thread's last error.
    const DWORD error = GetLastError();
    ConsolePrintf("TerminateProcess failed with exit code 0x%x, error: %lu\n", code, error);
    // Unlike Tag this does not rewrite the metrics file; the update that Run makes after the last
    // stage saves it.
    crashDetails_.AddError(Format("terminate_process:%lu", error));
  }
  Stage(kStageParentTerminated);
}

void CrashPipeline::LaunchBugReporter() {
  // Without a report the id is empty and the hash is still the run of zeros.
  const std::string clientReportId = report_ ? report_->client_report_id.ToStd() : std::string();
  // Not const, because StartBugReporter takes the string by non-const reference.
  std::wstring command =
      BuildBugReporterCommandLine(config_.bugReporterAppPath, config_, reportFiles_, crashHash_, clientReportId);
  ConsolePrintf("Launching custom bug reporter with command line:\n  %s\n", ToUTF8(command).c_str());
  DWORD error = 0;
  if (!StartBugReporter(command, &error)) {
    ConsolePrintf("Failed to launch bug reporter: \"%s\" (error %lu)\n", config_.bugReporterAppPath.c_str(), error);
    Tag(Format("bug_reporter_launch:%lu", error));
    return;
  }
  launched_ = true;
}

}  // namespace

void LoadCrashLibraries() {
  DbgHelpLibrary();
  CommonControls();
  Bcrypt();
}

// The process and event handles remain the caller's: the pipeline uses them but closes neither.
int ProcessCrash(uint32_t processId, HANDLE process, uint64_t recordAddress, const CrashHandlerConfig& config,
                 bool terminate, bool waitForUser, bool skipMinidump, HANDLE responseEvent) {
  CrashPipeline pipeline(processId, process, config);
  return pipeline.Run(recordAddress, terminate, waitForUser, skipMinidump, responseEvent);
}
