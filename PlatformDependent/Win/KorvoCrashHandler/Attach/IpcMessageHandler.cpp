/*
 * Turns a payload of NUL-ended strings into a change of the crash configuration. The payload is
 * split into a command name and its parameters, the name is looked up in a fixed table, and that
 * row's function writes the configuration. HandleMessage refuses payloads with too many strings
 * before DispatchCommand checks the name and the string count. The row's function runs under the
 * same lock that CopyConfig takes, so a copy doesn't catch a setting half written. A refused
 * message is printed with its strings and changes nothing.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/IpcMessageHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/DecimalNumber.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/UTF8Repair.h"

namespace {

// A command's effect. Returns the complaint about a bad parameter, or null
// when it was applied.
using ApplyCommand = const char* (*)(CrashHandlerConfig& config, const char* const* parameters);

// One row of the table. `apply` gets the parameters without the command name and runs only after
// the string count matched `count`, so it may index them unchecked: a count of 3 allows p[0] and
// p[1].
struct Command {
  const char* name;
  int count;  // with the command itself
  const char* countText;
  ApplyCommand apply;
};

// Accepts exactly "true" or "false". Anything else, such as "True" or "1", returns false and
// leaves `*value` alone, so a bad parameter keeps the earlier setting.
bool ParseFlag(const char* text, bool* value) {
  if (std::strcmp(text, "true") == 0) {
    *value = true;
    return true;
  }
  if (std::strcmp(text, "false") == 0) {
    *value = false;
    return true;
  }
  return false;
}

// The first row with a matching name wins, so names must be unique. The largest count here equals
// kMaxMessageStrings; a command with more strings would be refused by HandleMessage before the
// table is searched, unless that limit grows too.
const Command kCommands[] = {
    {"AddFile", 3, "Expected two parameters 'file' and 'desc'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.attachedFiles.push_back({NormalizePath(p[0]), p[1]});
       return nullptr;
     }},
    {"RemoveFile", 2, "Expected parameter 'file'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       // AddFile stores its paths in this form, so "a/b" and "a\b" name the same entry. Beyond the
       // slashes the match is exact, including upper and lower case.
       const std::string file = NormalizePath(p[0]);
       auto& files = config.attachedFiles;
       // Drops every entry with this path, as AddFile doesn't filter duplicates. A path that isn't
       // attached is no complaint.
       files.erase(std::remove_if(files.begin(), files.end(),
                                  [&](const AttachedFile& entry) { return entry.file == file; }),
                   files.end());
       return nullptr;
     }},
    {"SetIsEditor", 2, "Expected parameter 'isEditor'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       return ParseFlag(p[0], &config.isEditor) ? nullptr
                                                : "Parameter for 'isEditor' should be 'true' or 'false'";
     }},
    {"SetMetaData", 3, "Expected two parameters 'key' and 'value'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       SetMetaData(config, p[0], p[1]);
       return nullptr;
     }},
    {"SetUserMetaData", 3, "Expected two parameters 'key' and 'value'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       StoreUserMetaData(config, EngineString(p[0], kMemCrashHandlerConfig), p[1]);
       return nullptr;
     }},
    {"SetAppName", 2, "Expected parameter 'name'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.appName = p[0];
       return nullptr;
     }},
    {"SetVendor", 2, "Expected parameter 'vendor'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.vendor = p[0];
       return nullptr;
     }},
    {"SetInfo", 2, "Expected parameter 'info'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.info = p[0];
       return nullptr;
     }},
    {"SetShowDialog", 2, "Expected parameter 'showDialog'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       return ParseFlag(p[0], &config.showDialog)
                  ? nullptr
                  : "Parameter for 'SetShowDialog' should be 'true' or 'false'";
     }},
    {"SetBugReporterAppPath", 2, "Expected parameter 'path'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.bugReporterAppPath = p[0];
       return nullptr;
     }},
    {"SetCrashReportPath", 2, "Expected parameter 'path'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.crashReportPath = NormalizePath(p[0]);
       return nullptr;
     }},
    {"SetAnalyticsCrashFilePath", 2, "Expected parameter 'pxmPath'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.pxmCrashFilePath = NormalizePath(p[0]);
       return nullptr;
     }},
    {"SetAnalyticsCrashBackupFilePath", 2, "Expected parameter 'pxmBackupPath'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.pxmBackupFilePath = NormalizePath(p[0]);
       return nullptr;
     }},
    {"SetAnalyticsURL", 2, "Expected parameter 'pxmUrl'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.pxmUrl = p[0];
       return nullptr;
     }},
    {"SetAnalyticsCrashEventString", 2, "Expected parameter 'crashEventString'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.crashEventString = p[0];
       return nullptr;
     }},
    {"AddDeviceInfo", 2, "Expected parameter 'deviceInfo'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       // Replaces the earlier text instead of adding to it; the last message wins.
       config.deviceInfo = p[0];
       return nullptr;
     }},
    {"SetVistarCrashFilePath", 2, "Expected parameter 'path'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.vistarCrashFilePath = NormalizePath(p[0]);
       return nullptr;
     }},
    {"SetVistarSessionId", 2, "Expected parameter 'path'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       // Goes into the cloud report, which must stay UTF-8.
       config.vistarSessionId = ReplaceInvalidUTF8(p[0]);
       return nullptr;
     }},
    {"SetMonoPath", 2, "Expected parameter 'path'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       config.monoPath = NormalizePath(p[0]);
       return nullptr;
     }},
    {"SetLogBufferSize", 2, "Expected parameter 'logBufferSize'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       // A size that is not plain digits is dropped without a word.
       uint64_t slots = 0;
       if (ParseDecimal(p[0], UINT32_MAX, &slots)) {
         ResizeLogBuffer(config.LogBuffer(), static_cast<uint32_t>(slots));
       }
       return nullptr;
     }},
    {"RecordLogMessage", 5, "Expected four parameters 'message', 'timestamp', 'framecount', and 'type'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       AddLogMessage(config, p[0], p[1], p[2], p[3]);
       return nullptr;
     }},
    {"SetCrashReportingEnabled", 2, "Expected parameter 'enabled'",
     [](CrashHandlerConfig& config, const char* const* p) -> const char* {
       return ParseFlag(p[0], &config.crashReportingEnabled)
                  ? nullptr
                  : "Parameter for 'SetCrashReportingEnabled' should be 'true' or 'false'";
     }},
};

}  // namespace

// The results point into `data` and are not copies, so they last only as long as that buffer.
// strlen has no bound of its own and relies on the final NUL. "A\0\0B\0" is 5 bytes: strings start
// at 0, 2 and 3, and offset 5 ends the loop. With a limit of 2 it stops at offset 3 and `more` is
// true.
std::vector<const char*> SplitPayload(const char* data, size_t size, size_t limit, bool* more) {
  std::vector<const char*> strings;
  size_t offset = 0;
  for (; offset < size && strings.size() < limit; offset += std::strlen(data + offset) + 1) {
    strings.push_back(data + offset);
  }
  *more = offset < size;
  return strings;
}

// `strings` may be null when `count` is 0, because the loop then never touches it.
void PrintCorruptMessage(const char* text, const char* const* strings, int count) {
  ConsolePrintf("Corrupt message sent to crash handler: %s\nPayload:\n", text);
  for (int i = 0; i < count; ++i) ConsolePrintf("  [%d] %s\n", i, strings[i]);
}

std::string NormalizePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

void IpcMessageHandler::HandleMessage(const char* data, size_t size) {
  if (data == nullptr || size == 0) return;
  bool more = false;
  const std::vector<const char*> strings = SplitPayload(data, size, kMaxMessageStrings, &more);
  // Exactly five strings leave `more` false and pass. With a sixth, the printout shows the first
  // five only.
  if (more) {
    PrintCorruptMessage("More than 5 strings in message", strings.data(), static_cast<int>(strings.size()));
    return;
  }
  DispatchCommand(strings.data(), static_cast<int>(strings.size()));
}

void IpcMessageHandler::DispatchCommand(const char* const* strings, int count) {
  // The look-up below reads strings[0], so an empty list has to leave here.
  if (count == 0) {
    ConsolePrintf("Corrupt message sent to crash handler: %s\nPayload:\n",
                  "Empty message recieved by crash handler.");
    return;
  }
  // Held from the printout through `apply`, so neither a copy nor another command can come in
  // between.
  ReentrantLockScope scope(lock_);

  ConsolePrintf("Message payload [%d]: ", count);
  for (int i = 0; i < count; ++i) ConsolePrintf("'%s' ", strings[i]);
  ConsolePrintf("\n");

  const Command* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                        [&](const Command& c) { return std::strcmp(c.name, strings[0]) == 0; });
  if (command == std::end(kCommands)) {
    PrintCorruptMessage("Unknown message", strings, count);
  } else if (count != command->count) {
    // The count must match exactly, and empty strings count too: "SetAppName\0X\0" has two strings
    // and passes, while one more NUL at the end makes three and is refused.
    PrintCorruptMessage(command->countText, strings, count);
  } else if (const char* complaint = command->apply(*config_, strings + 1)) {
    PrintCorruptMessage(complaint, strings, count);
  }
}

CrashHandlerConfig IpcMessageHandler::CopyConfig() {
  ReentrantLockScope scope(lock_);
  // The copy is complete before `scope` releases the lock.
  return CrashHandlerConfig(*config_);
}
