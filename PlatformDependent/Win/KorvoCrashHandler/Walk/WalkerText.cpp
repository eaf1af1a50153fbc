/*
 * Formats the stack walker's text lines into buffers supplied by the caller, all through one
 * bounded printf-style helper. The OS version is found by probing and then kept for the process.
 * The callstack line is the one formatter that also changes its input, since it writes the names
 * it settles on back into the entry.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/WalkerText.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

struct OsVersion {
  // Stays false when no probe matches, which FormatOsVersionLine turns into no line at all.
  bool known = false;
  DWORD major = 0;
  DWORD minor = 0;
};

// The minor version counts only when the major versions are equal, so a 10.0 system also passes
// the test for 6.3.
bool IsOsVersionAtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

// Probed once per process.
const OsVersion& ProcessOsVersion() {
  static const OsVersion version = [] {
    // Must run from newest to oldest, because each test means "at least". A 6.1 system fails the
    // first three and stops at {6, 1}; in the reverse order it would already match {5, 1}.
    static const DWORD kProbes[][2] = {{10, 0}, {6, 3}, {6, 2}, {6, 1}, {6, 0}, {5, 1}};
    OsVersion found;
    for (const auto& probe : kProbes) {
      if (IsOsVersionAtLeast(probe[0], probe[1])) {
        found = OsVersion{true, probe[0], probe[1]};
        break;
      }
    }
    return found;
  }();
  return version;
}

// Lets the compiler check the arguments, which start at parameter 3, against the format string in
// parameter 2.
void Format(WalkerLine& line, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
void Format(WalkerLine& line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // `line` is a reference to an array, so sizeof gives its full 1024 bytes; with a plain pointer
  // it would give the pointer's size. Longer text is cut and still terminated.
  vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
}

}  // namespace

void FormatSymbolsInitializedLine(WalkerLine& line, const char* searchPath, uint32_t symbolOptions,
                                  const char* userName) {
  Format(line, "SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n", searchPath,
         static_cast<int>(symbolOptions), userName);
}

bool FormatOsVersionLine(WalkerLine& line) {
  const OsVersion& version = ProcessOsVersion();
  if (!version.known) return false;
  Format(line, "OS-Version: %d.%d.%d\n", static_cast<int>(version.major), static_cast<int>(version.minor), 0);
  return true;
}

void FormatModuleLine(WalkerLine& line, const char* imagePath, const char* moduleName, uint64_t base, uint32_t size,
                      uint32_t result, const char* symbolType, const char* pdbName, uint64_t fileVersion) {
  const void* address = reinterpret_cast<const void*>(base);
  if (fileVersion == 0) {
    Format(line, "%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s'\n", imagePath, moduleName, address,
           static_cast<int>(size), static_cast<int>(result), symbolType, pdbName);
    return;
  }
  // The version packs four 16-bit parts, highest first: 0x000A000000010002 prints as 10.0.1.2.
  Format(line, "%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s', fileVersion: %d.%d.%d.%d\n", imagePath,
         moduleName, address, static_cast<int>(size), static_cast<int>(result), symbolType, pdbName,
         static_cast<int>(fileVersion >> 48), static_cast<int>((fileVersion >> 32) & 0xFFFF),
         static_cast<int>((fileVersion >> 16) & 0xFFFF), static_cast<int>(fileVersion & 0xFFFF));
}

bool FormatCallstackLine(uint32_t type, CallstackEntry& entry, WalkerLine& line) {
  // Type 2 is StackWalkListener's kEndMarker. A rejected entry and the line buffer are both left
  // untouched.
  if (type == 2 || entry.pc == 0) return false;
  // The order matters: the undecorated name replaces the raw one first, so the placeholder appears
  // only when both are empty.
  if (entry.undecoratedName[0] != '\0') CopyEntryText(entry.name, entry.undecoratedName);
  if (entry.name[0] == '\0') CopyEntryText(entry.name, "(function-name not available)");
  if (entry.moduleName[0] == '\0') CopyEntryText(entry.moduleName, "(<unknown>)");
  const void* pc = reinterpret_cast<const void*>(entry.pc);
  // An empty file name means no source position is known, so the bracketed part is dropped.
  if (entry.lineFileName[0] != '\0') {
    Format(line, "0x%p (%s) [%s:%d] %s \n", pc, entry.moduleName, entry.lineFileName,
           static_cast<int>(entry.lineNumber), entry.name);
  } else {
    Format(line, "0x%p (%s) %s\n", pc, entry.moduleName, entry.name);
  }
  return true;
}

// The caller passes the error code in, so formatting doesn't depend on the thread's last error
// still being intact.
void FormatDbgHelpErrorLine(WalkerLine& line, const char* function, uint32_t error, uint64_t address) {
  Format(line, "ERROR: %s, GetLastError: %d (Address: %p)\n", function, static_cast<int>(error),
         reinterpret_cast<const void*>(address));
}
