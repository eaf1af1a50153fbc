#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"

#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

// A report id must never be empty or repeat, so a failed CoCreateGuid falls
// back to the system's random generator, and that to the clocks.
GUID NewReportGuid(GuidSource guidSource) {
  GUID guid{};
  const HRESULT result = guidSource(&guid);
  if (SUCCEEDED(result)) return guid;
  ConsolePrintf("CoCreateGuid failed with code 0x%08lX; using random bytes for the report id\n",
                static_cast<unsigned long>(result));
  const BcryptFunctions& bcrypt = Bcrypt();
  const NTSTATUS status = bcrypt.bound ? bcrypt.BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&guid), sizeof(guid),
                                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG)
                                       : kBcryptNotBound;
  if (BCRYPT_SUCCESS(status)) return guid;
  ConsolePrintf("BCryptGenRandom failed with status 0x%08lX; using the clocks for the report id\n",
                static_cast<unsigned long>(status));
  static LONG sequence = 0;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const uint64_t words[2] = {static_cast<uint64_t>(counter.QuadPart),
                             (GetTickCount64() << 32) ^ (uint64_t{GetCurrentProcessId()} << 16) ^
                                 static_cast<uint64_t>(InterlockedIncrement(&sequence))};
  std::memcpy(&guid, words, sizeof(guid));
  return guid;
}

}  // namespace

CrashReport::CrashReport(GuidSource guidSource) : client_report_id(FormatGuidHex(NewReportGuid(guidSource))) {}

bool AppendFrame(Thread& thread, const StackFrame& frame) {
  if (thread.frames.size() >= Thread::kMaxFrames) return false;
  thread.frames.PushBack(frame);
  return true;
}

EngineString FormatGuidHex(const GUID& guid) {
  static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
  static const char kDigits[] = "0123456789abcdef";
  uint32_t words[4];
  std::memcpy(words, &guid, sizeof(words));
  char text[32];
  for (int w = 0; w < 4; ++w) {
    for (int nibble = 0; nibble < 8; ++nibble) text[8 * w + nibble] = kDigits[(words[w] >> (4 * nibble)) & 0xF];
  }
  return EngineString(text, sizeof(text), kMemGeneral);
}
