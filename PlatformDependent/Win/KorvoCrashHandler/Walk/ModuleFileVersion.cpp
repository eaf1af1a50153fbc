#include "PlatformDependent/Win/KorvoCrashHandler/Walk/ModuleFileVersion.h"

#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"

uint64_t ReadFileVersion(const char* imagePath) {
  const VersionFunctions& version = Version();
  if (!version.bound) return 0;
  DWORD handle = 0;
  const DWORD size = version.GetFileVersionInfoSizeA(imagePath, &handle);
  if (size == 0) return 0;
  std::vector<uint8_t> data(size);
  if (!version.GetFileVersionInfoA(imagePath, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!version.VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return 0;
  }
  return (uint64_t{fixed->dwFileVersionMS} << 32) | fixed->dwFileVersionLS;
}
