#pragma once

#include <cstdint>

#include "Runtime/Strings/EngineString.h"

// Mode bits of a debug message.
inline constexpr uint32_t kDebugModeLog = 0x1;
inline constexpr uint32_t kDebugModeBreak = 0x10;
inline constexpr uint32_t kDebugModeAlwaysPrintStack = 0x300;
inline constexpr uint32_t kDebugModeNoStackTrace = 0x40000;
inline constexpr uint32_t kDebugModePrintUnchanged = 0x400000;
inline constexpr uint32_t kDebugModeFileAndLine = 0x800000;

// A debug message as the reporting code builds it on the stack.
class DebugMessageRecord {
 public:
  struct SourceLocation {
    const char* file;
    const char* function;
    int32_t line;
    int32_t column;
  };

  DebugMessageRecord(const char* message, SourceLocation location, uint32_t mode = kDebugModeLog)
      : message(message),
        file(location.file),
        line(location.line),
        column(location.column),
        mode(mode),
        sourceLocation(location) {}
  DebugMessageRecord(const DebugMessageRecord&) = default;
  DebugMessageRecord& operator=(const DebugMessageRecord&) = default;
  virtual ~DebugMessageRecord() = default;

  const char* message;
  const char* unreadText = "";
  const char* detailText = "";
  const char* stackTraceText = "";
  const char* file;  // named in the "(Filename: ... Line: ...)" tail
  int32_t line;
  int32_t column;
  uint32_t mode;
  int32_t reservedValue = 0;
  bool reservedFlag = true;
  uint64_t reservedWord = 0;
  int32_t reservedValue2 = 0;
  const char* reservedTexts[2] = {"", ""};
  uint64_t reservedWord2 = 0;
  SourceLocation sourceLocation;
};

// Receivers of the listener text of each debug message: a circular list
// with a sentinel. Nothing in the program installs one.
struct LogListener {
  LogListener* next;
  LogListener* prev;
  void (*callback)(int32_t logType, const char* text, int32_t length);
};
extern LogListener* LogListenerList;

struct StackTraceLocation {
  int32_t value;
  int32_t line;
  EngineString file;
};
// Fills the detail and stack texts of a message; nothing in the program sets
// it.
using StackTraceHookFunction = StackTraceLocation (*)(StringView message, EngineString& detailText,
                                                      EngineString& stackTraceText, const EngineString& file,
                                                      int32_t* line, int32_t* column, uint32_t mode,
                                                      bool wantsFileAndLine);
extern StackTraceHookFunction StackTraceHook;

using PostOutputHook = void (*)(const DebugMessageRecord& record);
extern PostOutputHook PostOutputHooks[2];

// The listener log type of a mode (0..4) and the console log type.
int32_t ListenerLogType(uint32_t mode);
int32_t ConsoleLogType(uint32_t mode);

void BroadcastToLogListeners(int32_t logType, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
// Decides on the stack-trace texts, then prints through PrintDebugMessage.
void LogDebugMessage(const DebugMessageRecord& record);
void PrintDebugMessage(const DebugMessageRecord& record);
