// A stand-in for the game's Mono runtime library: the out-of-process
// exports the crash handler binds, answering from the layout of
// MonoStandInLayout.h in the inspected process, read through the callbacks
// the handler passes to mono_korvo_oop_init. Built three times: whole,
// without the table exports and without the frame-details export.
#include <windows.h>

#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoOutOfProcessInterface.h"
#include "tests/support/MonoStandIn/MonoStandInLayout.h"

namespace {

MonoOutOfProcess::ReadMemoryFn gRead = nullptr;
MonoOutOfProcess::ReadFailureFn gReadFailed = nullptr;
void* gUserData = nullptr;

// As the real library does: a failed read never comes back.
template <typename T>
T Read(uint64_t address) {
  T value{};
  uint64_t read = 0;
  if (!gRead(&value, &read, address, sizeof(value), gUserData) || read != sizeof(value)) {
    gReadFailed(address, sizeof(value), gUserData);
  }
  return value;
}

#ifndef KORVO_STAND_IN_NO_DETAILS
void CopyOut(char* buffer, uint64_t capacity, const char* text) {
  if (buffer == nullptr || capacity == 0) return;
  const size_t length = strnlen(text, capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}
#endif

}  // namespace

extern "C" {

__declspec(dllexport) void mono_korvo_oop_init(MonoOutOfProcess::ReadMemoryFn read,
                                               MonoOutOfProcess::ReadFailureFn readFailed, void* userData) {
  gRead = read;
  gReadFailed = readFailed;
  gUserData = userData;
}

#ifndef KORVO_STAND_IN_NO_TABLES
__declspec(dllexport) uint64_t mono_korvo_oop_iterate_dynamic_function_access_tables64(uint64_t table) {
  return Read<MonoStandIn::Table>(table).next;
}

__declspec(dllexport) int mono_korvo_oop_get_dynamic_function_access_table64(uint64_t table, uint64_t* begin,
                                                                            uint64_t* end, uint64_t* entries,
                                                                            uint64_t* entryCount) {
  const MonoStandIn::Table described = Read<MonoStandIn::Table>(table);
  if (!described.describable) return 0;
  *begin = described.begin;
  *end = described.end;
  *entries = described.entries;
  *entryCount = described.entryCount;
  return 1;
}
#endif

#ifndef KORVO_STAND_IN_NO_DETAILS
__declspec(dllexport) int mono_korvo_oop_get_stack_frame_details(uint64_t frameDetailsAddress, uint64_t pc,
                                                                  MonoOutOfProcess::FrameDetails* details) {
  const MonoStandIn::Frames frames = Read<MonoStandIn::Frames>(frameDetailsAddress);
  for (uint64_t i = 0; i < frames.methodCount; ++i) {
    const MonoStandIn::Method method = Read<MonoStandIn::Method>(frames.methods + i * sizeof(MonoStandIn::Method));
    if (pc < method.begin || pc >= method.end) continue;
    CopyOut(details->className, details->classNameCapacity, method.className);
    CopyOut(details->methodName, details->methodNameCapacity, method.methodName);
    if (method.moduleName[0] != '\0') CopyOut(details->moduleName, details->moduleNameCapacity, method.moduleName);
    CopyOut(details->imagePath, details->imagePathCapacity, method.imagePath);
    return 1;
  }
  return 0;
}
#endif

}  // extern "C"
