#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMCrashUploader.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadSettings.h"

EngineString& EventsUrl() {
  static EngineString url = DefaultEventsUrl();
  return url;
}

// The crash-metrics files are not sent yet: a pass leaves every pending file
// where it is, for a later handler to deliver.
void PXMCrashUploader::ProcessPendingCrashFiles(const std::wstring&, const std::wstring&) {}
