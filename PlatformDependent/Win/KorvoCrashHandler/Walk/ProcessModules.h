#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

// The modules of another process as the system lists them, each handed to
// a visitor with its image path, module name, base address and size.
using ModuleVisitor =
    std::function<void(const char* imagePath, const char* moduleName, uint64_t base, uint32_t size)>;

// Through a tool-help snapshot, from the first of kernel32.dll and
// tlhelp32.dll that has its functions. False when none has them, the
// snapshot fails, or it lists no module.
bool EnumerateModulesWithToolHelp(uint32_t processId, const ModuleVisitor& visit);

// Through the process-status library, the first modules that its buffers
// hold. False when the library or a function is missing, or no module is
// listed.
bool EnumerateModulesWithPsapi(HANDLE process, const ModuleVisitor& visit);
