#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/DecimalNumber.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/UTF8Cut.h"
#include "Runtime/Strings/UTF8Repair.h"

void SetMetaData(CrashHandlerConfig& config, const std::string& key, const std::string& value) {
  config.metaData[ReplaceInvalidUTF8(key)] = ReplaceInvalidUTF8(value);
}

const std::string* GetReportJson(const CrashHandlerConfig& config) {
  auto found = config.metaData.find("ReportJson");
  return found == config.metaData.end() ? nullptr : &found->second;
}

void StoreUserMetaData(CrashHandlerConfig& config, EngineString key, const char* value) {
  // Cuts never split a UTF-8 sequence, and what is not UTF-8 is replaced:
  // the texts go into the cloud report, which a strict reader must accept.
  key.Resize(UTF8CutLength(key.view(), kMaxUserMetaDataKeyBytes));
  key = EngineString(ReplaceInvalidUTF8(key.view()), kMemCrashHandlerConfig);
  if (value == nullptr) {
    config.userMetaData.erase(key);
    return;
  }
  const size_t valueLength = UTF8CutLength(StringView(value), kMaxUserMetaDataValueBytes);
  config.userMetaData[key] =
      EngineString(ReplaceInvalidUTF8(StringView(value, valueLength)), kMemCrashHandlerConfig);
}

namespace {

// A bad number is reported and counts as 0; the line is stored all the same.
uint64_t ParseLogNumber(const char* text, uint64_t limit, const char* what) {
  uint64_t value = 0;
  if (!ParseDecimal(text, limit, &value)) {
    ConsolePrintf("Corrupt log message %s sent to crash handler: %s\n", what, text);
    return 0;
  }
  return value;
}

}  // namespace

void AddLogMessage(CrashHandlerConfig& config, const char* message, const char* timestampText,
                   const char* framecountText, const char* typeText) {
  LogMessage entry;
  entry.timestamp = ParseLogNumber(timestampText, UINT64_MAX, "timestamp");
  entry.frameCount = static_cast<uint32_t>(ParseLogNumber(framecountText, INT32_MAX, "framecount"));
  // Only the low 16 bits of the type are kept.
  entry.type = static_cast<int16_t>(static_cast<uint16_t>(ParseLogNumber(typeText, INT32_MAX, "type")));
  const size_t length = UTF8CutLength(StringView(message), kMaxLogMessageBytes);
  entry.message = EngineString(ReplaceInvalidUTF8(StringView(message, length)), kMemLogRing);
  config.LogBuffer().Store(entry);
}
