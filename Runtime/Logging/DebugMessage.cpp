/*
 * Sends a debug message to the log listeners, then the console, then the post-output hooks, and
 * can finish in a debugger break. LogDebugMessage first settles the stack-trace texts on a copy of
 * the record, leaving the caller's untouched, and PrintDebugMessage does the output. Both choose
 * by the listener type that ListenerLogType derives from the mode bits, while the console gets a
 * separate type from ConsoleLogType.
 */
#include "Runtime/Logging/DebugMessage.h"

#include <cstdarg>
#include <cstring>

#include "Runtime/Logging/ConsolePrint.h"
#include "Modules/NativeKernel/Locks/ReentrantLock.h"
#include "Runtime/Logging/FormattedLine.h"

LogListener* LogListenerList = nullptr;
StackTraceHookFunction StackTraceHook = nullptr;
PostOutputHook PostOutputHooks[2] = {nullptr, nullptr};

namespace {

// Guards the listener list; all zero is unlocked, so it needs no set-up.
ReentrantLock LogListenerLock;

constexpr int32_t kListenerTypeAssert = 1;
// Per listener log type: 0 no stack trace, 1 ask StackTraceHook, 2 the
// "not supported" text.
constexpr int32_t StackTraceModeTable[5] = {1, 1, 1, 0, 1};
constexpr const char kStackTraceNotSupported[] = "Stacktrace is not supported on this platform.";

EngineString WithLineFeeds(const char* text) {
  EngineString result(text, kMemGeneral);
  result.ReplaceAll("\r\n", "\n");
  return result;
}

const char* SeparatorAfter(const EngineString& text) {
  return !text.empty() && text[text.size() - 1] == '\n' ? "" : "\n";
}

}  // namespace

int32_t ListenerLogType(uint32_t mode) {
  // The first matching mask wins, so the order matters: mode 0x3 meets both 0x951 and 0x200002 and
  // gives 0, while ConsoleLogType gives 1 for it.
  if (mode & 0x20000) return 4;
  if (mode & 0x951) return 0;
  if (mode & 0x200002) return kListenerTypeAssert;
  if (mode & 0x1280) return 2;
  return 3;
}

int32_t ConsoleLogType(uint32_t mode) {
  if (mode & 0x404) return 3;
  if (mode & 0x280) return 2;
  if (mode & 0x200002) return 1;
  return 0;
}

void BroadcastToLogListeners(int32_t logType, const char* format, ...) {
  ReentrantLockScope scope(LogListenerLock);
  if (!LogListenerList) return;
  va_list arguments;
  va_start(arguments, format);
  WithFormattedLine(format, arguments, [logType](const char* text, int length) {
    // The walk starts after the sentinel and stops on it, so the sentinel's callback is not
    // called. The next link is read after the callback returns, so a listener must not free its
    // own node there.
    for (LogListener* listener = LogListenerList->next; listener != LogListenerList; listener = listener->next) {
      listener->callback(logType, text, length);
    }
  });
  va_end(arguments);
}

void LogDebugMessage(const DebugMessageRecord& record) {
  int32_t type = ListenerLogType(record.mode);
  int32_t stackMode = (record.mode & kDebugModeNoStackTrace) ? 0 : StackTraceModeTable[type];
  if ((record.mode & kDebugModePrintUnchanged) && stackMode != 0) {
    PrintDebugMessage(record);
    return;
  }
  DebugMessageRecord copy(record);
  EngineString detail(kMemGeneral);
  EngineString stack(kMemGeneral);
  // Declared out here because copy.file may point into location.file until PrintDebugMessage
  // returns.
  StackTraceLocation location{0, 0, EngineString(kMemGeneral)};
  if (stackMode == 1 && StackTraceHook) {
    location = StackTraceHook(StringView(record.message), detail, stack, EngineString(record.file, kMemGeneral),
                              &copy.line, &copy.column, record.mode, (record.mode & kDebugModeFileAndLine) != 0);
    copy.file = location.file.c_str();
    copy.line = location.line;
  } else if (stackMode == 2) {
    detail.Assign(kStackTraceNotSupported);
    stack.Assign(kStackTraceNotSupported);
    if (record.mode & kDebugModeFileAndLine) {
      copy.file = "";
      copy.line = 0;
    }
  }
  // Replaces the caller's texts even when no hook ran; both are then empty and no stack is
  // printed.
  copy.detailText = detail.c_str();
  copy.stackTraceText = stack.c_str();
  PrintDebugMessage(copy);
}

void PrintDebugMessage(const DebugMessageRecord& record) {
  int32_t type = ListenerLogType(record.mode);
  if (type == kListenerTypeAssert) {
    if (*record.detailText) {
      EngineString joined = EngineString(record.message, kMemGeneral) + "\n" + record.detailText;
      BroadcastToLogListeners(type, "Assertion failed: %s\n\n", joined.c_str());
    } else {
      BroadcastToLogListeners(type, "Assertion failed: %s\n\n", record.message);
    }
  } else {
    BroadcastToLogListeners(type, "%s\n\n", record.message);
  }

  EngineString text = WithLineFeeds(record.message);
  const char* separator = SeparatorAfter(text);
  // Either bit of kDebugModeAlwaysPrintStack is enough, and it overrides kDebugModeNoStackTrace:
  // mode 0x40200 still wants the stack.
  bool stackWanted = (!(record.mode & kDebugModeNoStackTrace) && StackTraceModeTable[type] != 0) ||
                     (record.mode & kDebugModeAlwaysPrintStack);
  int32_t consoleType = ConsoleLogType(record.mode);
  if (*record.stackTraceText && stackWanted) {
    EngineString stack = WithLineFeeds(record.stackTraceText);
    if (!stack.empty() && stack[0] == '\n') stack.Assign(stack.data() + 1, stack.size() - 1);
    const char* stackSeparator = SeparatorAfter(stack);
    bool fileTail = record.line != 0 && record.file && *record.file &&
                    !std::strstr(record.file, "Debug.bindings.h") && (record.mode & kDebugModeFileAndLine);
    if (fileTail) {
      ConsolePrintfWithType(consoleType, "%s%s%s%s\n(Filename: %s Line: %i)\n\n", text.c_str(), separator,
                            stack.c_str(), stackSeparator, record.file, record.line);
    } else {
      ConsolePrintfWithType(consoleType, "%s%s%s%s\n", text.c_str(), separator, stack.c_str(), stackSeparator);
    }
  } else {
    ConsolePrintfWithType(consoleType, "%s%s", text.c_str(), separator);
  }

  for (PostOutputHook hook : PostOutputHooks) {
    if (hook) hook(record);
  }
  // Comes last, so the listeners, console and hooks have had the message before execution stops.
  if (record.mode & kDebugModeBreak) __debugbreak();
}
