#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Upload/HttpPost.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// The crash-metrics events endpoint of this run: the built-in default until
// upload mode's "pxmUrl=" replaces it.
EngineString& EventsUrl();

// The HttpResult status of a file whose header the endpoint would refuse:
// no request was made.
inline constexpr uint32_t kInvalidMetricsHeader = 11;
// The HttpResult status of a file whose request did not fit in memory: no
// request was made, and the file is left for a later run as it is.
inline constexpr uint32_t kRequestOutOfMemory = 12;

// The largest pending file a pass takes in: a crash-metrics file holds one
// event with the details of one crashing thread, far below this. A larger
// one is left where it is, with a log line, and the pass goes on.
inline constexpr uint64_t kMaxPendingFileBytes = uint64_t{64} << 20;

// The sending side of the crash-metrics files that crashes left pending: a
// pending file is the game's header line, a line feed and the event JSON
// carrying the crash details. A delivered file is deleted; a failed one keeps
// the reasons in its details and waits for the next run.
class PXMCrashUploader {
 public:
  // One pass over the pending folder; either path may be empty. The backup
  // gets the text of the crash-metrics file when it is named and exists, of
  // every file (so the last one stays) otherwise.
  static void ProcessPendingCrashFiles(const std::wstring& crashMetricsFile, const std::wstring& backupFile);

  // Posts one file's text as {"common":<header>}, a line feed and the event.
  // On failure `result` (when given) gets the outcome; a refused header
  // gives kInvalidMetricsHeader and makes no request.
  static bool UploadContent(const char* text, size_t length, HttpResult* result = nullptr);

  // The text with the failure's tags added to its crash details' errors;
  // unchanged when it holds no crash details to annotate.
  static EngineString AnnotateFailedUpload(StringView text, const HttpResult& result);

  // Every regular file of `folder` (ending with a separator) but ".header"
  // and "*.tmp", in directory order.
  static std::vector<std::wstring> FindPendingCrashFiles(const std::wstring& folder);

  // The fallback header's text; true when it holds a valid header.
  static bool LoadFallbackHeader(const std::wstring& path, EngineString& text);

  // The file's text under the fallback header, which takes the file's run
  // mode when both have one; empty when the text has no line feed.
  static EngineString PatchHeaderWithFallback(StringView fallback, StringView text);
};
