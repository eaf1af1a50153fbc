#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LogRing.h"
#include "Runtime/Strings/EngineString.h"

inline constexpr MemoryLabel kMemCrashHandlerConfig{113};
inline constexpr size_t kMaxUserMetaDataKeyBytes = 255;
inline constexpr size_t kMaxUserMetaDataValueBytes = 1024;

struct AttachedFile {
  std::string file;
  std::string desc;
};

// Everything the game tells the handler over the message pipe, but its log
// lines.
struct CrashHandlerSettings {
  std::map<std::string, std::string> metaData;
  std::vector<AttachedFile> attachedFiles;
  std::string bugReporterAppPath;
  std::string crashReportPath;
  std::string appName = "<unknown>";
  std::string vendor;
  std::string info = "<not set>";
  std::string monoPath;
  std::string pxmCrashFilePath;
  std::string pxmBackupFilePath;
  std::string pxmUrl;
  std::string crashEventString;
  std::string deviceInfo;
  std::string vistarCrashFilePath;
  std::string vistarSessionId;
  bool showDialog = true;
  bool isEditor = false;
  bool crashReportingEnabled = true;
  std::map<EngineString, EngineString> userMetaData;
};

// The settings with the ring of the game's latest log lines.
class CrashHandlerConfig : public CrashHandlerSettings {
 public:
  CrashHandlerConfig() : ownedLogBuffer_(std::make_unique<LogRing>()), logBuffer_(ownedLogBuffer_.get()) {}
  // The copy the crash pipeline reads: every setting, sharing the original's
  // log ring, which must outlive the copy.
  CrashHandlerConfig(const CrashHandlerConfig& other) : CrashHandlerSettings(other), logBuffer_(other.logBuffer_) {}
  CrashHandlerConfig& operator=(const CrashHandlerConfig&) = delete;

  LogRing& LogBuffer() const { return *logBuffer_; }

 private:
  std::unique_ptr<LogRing> ownedLogBuffer_;
  LogRing* logBuffer_;
};

// Inserts the key or replaces its value.
void SetMetaData(CrashHandlerConfig& config, const std::string& key, const std::string& value);

// The report metadata "ReportJson", or null when the game sent none.
const std::string* GetReportJson(const CrashHandlerConfig& config);

// Stores `value` (cut to 1024 bytes) under `key` (cut to 255 bytes); a null
// value removes the key.
void StoreUserMetaData(CrashHandlerConfig& config, EngineString key, const char* value);

// Parses the numbers of a game log line (a bad one is reported and taken as
// 0) and stores the line in the ring.
void AddLogMessage(CrashHandlerConfig& config, const char* message, const char* timestampText,
                   const char* framecountText, const char* typeText);
