/*
 * Delivers the crash-metrics files waiting in the pending folder, one after another.
 * ProcessPendingCrashFiles loads the fallback header once and runs each file through
 * ProcessPendingFile, which reads it, repairs an invalid header in memory, posts it with
 * UploadContent, and then either deletes the file or writes the failure's reasons back into it.
 * The file stays open without sharing from the first read to that last step, so no other process
 * can change it in between. The text is handled throughout as a header line plus the rest, as
 * SplitAtLineFeed cuts it.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMCrashUploader.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "Modules/JSONSerialize/Public/JSONDocument.h"
#include "Modules/JSONSerialize/Public/JSONWrite.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashMetricsEvent.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileHandle.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileLog.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/ChunkedStringBuilder.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/InPlaceRewrite.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMHeader.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PendingCrashFolder.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadSettings.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

// Write access serves the rewrite after a failed upload, and DELETE is required to mark the open
// file for deletion through its handle.
constexpr DWORD kPendingFileAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
// Three opens with a 50 ms pause between them, so a header held by another process costs a pass at
// most 100 ms of sleep.
constexpr int kFallbackHeaderOpens = 3;
constexpr DWORD kSharingRetryMilliseconds = 50;
constexpr char kEventHeaders[] = "Content-Type: application/json\r\nAccept: */*\r\n";

// A file's text split at its first line feed: the header line, and the rest
// from that line feed on.
struct SplitText {
  StringView header;
  StringView rest;
};

// `rest` keeps the line feed, so header and rest together are the whole text again: "{}\n{...}"
// splits at offset 2 into "{}" and "\n{...}". Without a line feed it returns false and leaves
// `split` untouched. Both views point into `text`, which has to outlive them.
bool SplitAtLineFeed(StringView text, SplitText& split) {
  const void* lineFeed = text.empty() ? nullptr : std::memchr(text.data(), '\n', text.size());
  if (lineFeed == nullptr) return false;
  const size_t at = static_cast<size_t>(static_cast<const char*>(lineFeed) - text.data());
  split.header = StringView(text.data(), at);
  split.rest = StringView(text.data() + at, text.size() - at);
  return true;
}

// Null as well when `object` is no object.
const JSONValue* FindMember(const JSONValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// Casting const away is allowed here because the object came in as non-const.
JSONValue* FindMember(JSONValue& object, const char* name) {
  return const_cast<JSONValue*>(FindMember(static_cast<const JSONValue&>(object), name));
}

// A text nested too deeply to parse safely counts as no JSON.
bool Parse(JSONDocument& document, StringView text) {
  return !ParseJSONDocument(document, text.data(), text.size()).IsError();
}

EngineString Compact(JSONDocument& document) {
  EngineString text(kMemGeneral);
  JSONWrite(document, kMemGeneral).OutputToString(text);
  return text;
}

EngineString Concatenate(StringView first, StringView second) {
  EngineString text(kMemGeneral);
  text.Reserve(first.size() + second.size());
  text.Append(first);
  text.Append(second);
  return text;
}

bool ReadOpenFileText(HANDLE file, EngineString& text) {
  std::vector<uint8_t> bytes;
  if (!ReadOpenFile(file, bytes)) return false;
  text.Assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

// Loaded once per pass and shared by its files. While `valid` is false, no header is patched and
// no backup is written.
struct FallbackHeader {
  bool valid = false;
  EngineString text{kMemGeneral};
};

// One pending file: repaired, posted, annotated on failure, backed up, and
// deleted once delivered.
void ProcessPendingFile(const std::wstring& path, const FallbackHeader& fallback, const std::wstring& crashMetricsFile,
                        const std::wstring& backupFile) {
  const std::string pathText = StdWideToUTF8(path);
  // The share mode of 0 makes the open fail while another process holds the file, and keeps others
  // out until the handle closes.
  FileHandle file(CreateFileW(path.c_str(), kPendingFileAccess, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file.valid()) {
    ConsolePrintf("PXM: Skipping \"%s\" (in use by another process)\n", pathText.c_str());
    return;
  }
  LARGE_INTEGER size;
  // Checked before the read, so an oversized file is never loaded into memory.
  if (GetFileSizeEx(file.get(), &size) && static_cast<uint64_t>(size.QuadPart) > kMaxPendingFileBytes) {
    ConsolePrintf("PXM: Skipping \"%s\" (%llu bytes, more than a crash-metrics file holds)\n", pathText.c_str(),
                  static_cast<unsigned long long>(size.QuadPart));
    return;
  }
  EngineString stored(kMemGeneral);
  if (!ReadOpenFileText(file.get(), stored) || stored.empty()) return;

  // `content` changes from here on, while `stored` remains the text on disk, which RewriteInPlace
  // needs to undo a partial write.
  EngineString content(stored, kMemGeneral);
  SplitText split;
  if (fallback.valid && SplitAtLineFeed(content, split) && !ReadPXMHeader(split.header).IsValid()) {
    // The repair is made in memory only. It reaches the disk when the upload fails and the
    // annotated text, built from the patched content, replaces the file's.
    EngineString patched = PXMCrashUploader::PatchHeaderWithFallback(fallback.text, content);
    if (!patched.empty()) {
      ConsolePrintf("PXM: Patched invalid header in \"%s\" with fallback\n", pathText.c_str());
      content = std::move(patched);
    }
  }

  HttpResult result;
  const bool delivered = PXMCrashUploader::UploadContent(content.data(), content.size(), &result);
  // Leaves before the annotation and the backup, so the file keeps its text for a later run.
  if (result.status == kRequestOutOfMemory) return;
  if (!delivered) {
    EngineString annotated = PXMCrashUploader::AnnotateFailedUpload(content, result);
    // The backup follows what the file holds.
    content = RewriteInPlace(file.get(), annotated, stored, pathText.c_str()) ? std::move(annotated) : stored;
  }

  // The backup is written before the deletion below and holds the patched text if the header was
  // repaired.
  if (!backupFile.empty() && fallback.valid) {
    const bool crashMetricsFileExists =
        !crashMetricsFile.empty() && GetFileAttributesW(crashMetricsFile.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!crashMetricsFileExists || path == crashMetricsFile) WriteWholeFile(backupFile, content);
  }

  if (delivered) {
    // Removed when the handle closes, so no other process ever sees a
    // half-deleted file.
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
      // It stays pending and goes again next run: as good as undelivered.
      ConsolePrintf("PXM: Sent \"%s\" but could not delete it (error %lu); it stays pending\n", pathText.c_str(),
                    GetLastError());
      SetKeepLogFile();
    }
  }
}

}  // namespace

// The default is set on the first call. The returned reference is to the one shared text, so
// assigning to it redirects the later uploads of this process.
EngineString& EventsUrl() {
  static EngineString url = DefaultEventsUrl();
  return url;
}

void PXMCrashUploader::ProcessPendingCrashFiles(const std::wstring& crashMetricsFile, const std::wstring& backupFile) {
  const std::wstring folder = GetPendingCrashFolder();
  const std::wstring headerPath = GetFallbackHeaderPath();
  FallbackHeader fallback;
  fallback.valid = LoadFallbackHeader(headerPath, fallback.text);

  // The list is fixed here; a file that arrives during the pass is not sent by it, but the second
  // scan below still counts it.
  const std::vector<std::wstring> pending = FindPendingCrashFiles(folder);
  ConsolePrintf("Found %u pending PXM crash files\n", static_cast<unsigned>(pending.size()));
  for (const std::wstring& path : pending) ProcessPendingFile(path, fallback, crashMetricsFile, backupFile);

  // The fallback header goes only once nothing is pending, since files that remain may need it for
  // a repair in a later run.
  if (FindPendingCrashFiles(folder).empty()) DeleteFileW(headerPath.c_str());
}

// `result` is written only for a refused header, a lack of memory or a failed post. Empty text and
// text without a line feed return false and leave it as the caller set it.
bool PXMCrashUploader::UploadContent(const char* text, size_t length, HttpResult* result) {
  const StringView content(text, length);
  if (content.empty()) {
    ConsolePrintf("PXMCrashUploader::UploadContent: Empty content\n");
    return false;
  }
  SplitText split;
  if (!SplitAtLineFeed(content, split)) {
    ConsolePrintf("PXMCrashUploader::UploadContent: Invalid crash report format\n");
    return false;
  }
  if (!ReadPXMHeader(split.header).IsValid()) {
    // The header line only, however long: the event after it carries the
    // crash details.
    ConsolePrintf("PXMCrashUploader::UploadContent: Invalid metrics header - missing required field(s). Header: %.*s\n",
                  static_cast<int>(std::min<size_t>(split.header.size(), INT_MAX)), split.header.data());
    if (result) result->status = kInvalidMetricsHeader;
    return false;
  }

  ChunkedStringBuilder builder(length);
  // The header is inserted as it stands, not serialized again. `rest` brings its own line feed, so
  // header H and event E become {"common":H}, a line feed and E.
  if (!builder.Append("{\"common\":") || !builder.Append(split.header) || !builder.Append("}") ||
      !builder.Append(split.rest)) {
    ConsolePrintf("PXMCrashUploader::UploadContent: Out of memory for a request of %zu bytes\n", length);
    if (result) result->status = kRequestOutOfMemory;
    return false;
  }
  const EngineString body = builder.ToString(kMemGeneral);

  // The URL is read and split for each upload, so a changed EventsUrl() takes effect with the next
  // file.
  const HttpResult posted = HttpPost(SplitUrl(EventsUrl().c_str()), EngineString(kEventHeaders), body);
  if (posted.status != kHttpSuccess) {
    ConsolePrintf("PXMCrashUploader::UploadContent: Failed (status: %d, HTTP: %lu, Win32: %lu)\n",
                  static_cast<int>(posted.status), static_cast<unsigned long>(posted.httpStatus),
                  static_cast<unsigned long>(posted.win32Error));
    SetKeepLogFile();
    if (result) *result = posted;
    return false;
  }
  return true;
}

// The crash details are JSON stored as a string inside the event JSON, so they are parsed out of
// it, given the tags, serialized and put back as a string. The steps before that return the text
// unchanged if there is no line feed, no event object or no details string.
EngineString PXMCrashUploader::AnnotateFailedUpload(StringView text, const HttpResult& result) {
  const EngineString unchanged(text, kMemGeneral);
  SplitText split;
  if (!SplitAtLineFeed(text, split)) return unchanged;
  JSONDocument event;
  if (!Parse(event, split.rest) || !event.IsObject()) return unchanged;
  JSONValue* detailsText = FindCrashDetailsValue(event);
  if (detailsText == nullptr || !detailsText->IsString()) return unchanged;

  CrashDetailsData details;
  // `probe` only tells whether the details are JSON at all; ReadCrashDetails does the actual
  // reading.
  JSONDocument probe;
  if (Parse(probe, StringView(detailsText->GetString(), detailsText->GetStringLength()))) {
    // The reader wants a terminated text, which a JSON string value is not
    // when it holds a NUL.
    const EngineString json(detailsText->GetString(), detailsText->GetStringLength(), kMemGeneral);
    ReadCrashDetails(json.c_str(), details);
  } else {
    // Details that do not parse are not kept: the new text is built from an empty record with this
    // tag and those below.
    details.AddError("malformed_crash_json");
  }
  // An answer of 503 adds "upload:8" and "upload_http:503". A post that failed with Win32 error
  // 12029 adds "upload:8" and "upload_win32:12029", and no HTTP tag because `httpStatus` is 0.
  if (result.status == kInvalidMetricsHeader) {
    details.AddError("invalid_metrics_header");
  } else if (result.status != 0) {
    details.AddError(FormatToEngineString("upload:%d", static_cast<int>(result.status)));
  }
  if (result.httpStatus != 0 && (result.httpStatus < 200 || result.httpStatus > 299)) {
    details.AddError(FormatToEngineString("upload_http:%lu", static_cast<unsigned long>(result.httpStatus)));
  }
  if (result.win32Error != 0) {
    details.AddError(FormatToEngineString("upload_win32:%lu", static_cast<unsigned long>(result.win32Error)));
  }

  const EngineString annotatedDetails = SerializeCrashDetails(details);
  // Passing the allocator makes the document copy the text, so the event does not depend on the
  // local string.
  detailsText->SetString(annotatedDetails.data(), static_cast<rapidjson::SizeType>(annotatedDetails.size()),
                         event.GetAllocator());
  // The header line is carried over byte for byte; only the event is written anew. Its line feed
  // was part of `rest` and was lost in parsing, so it is added back.
  EngineString annotated(split.header, kMemGeneral);
  annotated.PushBack('\n');
  annotated.Append(Compact(event));
  return annotated;
}

std::vector<std::wstring> PXMCrashUploader::FindPendingCrashFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
  // A folder that is missing or can't be listed counts as having no pending files.
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = entry.cFileName;
    // The size test keeps the subtraction from wrapping around on names shorter than four
    // characters. This also skips ".header.tmp", which WriteFallbackHeader creates beside the
    // header before renaming it.
    const bool temporary = name.size() > 3 && name.compare(name.size() - 4, 4, L".tmp") == 0;
    if (name == L".header" || temporary) continue;
    files.push_back(folder + name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return files;
}

bool PXMCrashUploader::LoadFallbackHeader(const std::wstring& path, EngineString& text) {
  FileHandle file;
  for (int open = 1; open <= kFallbackHeaderOpens; ++open) {
    file = FileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only a sharing violation is worth another try; a missing file ends the loop at once. The
    // last attempt breaks too, so no sleep follows it.
    if (file.valid() || GetLastError() != ERROR_SHARING_VIOLATION || open == kFallbackHeaderOpens) break;
    Sleep(kSharingRetryMilliseconds);
  }
  // `text` can be filled even when the result is false, as with a header that fails the check
  // below, so callers have to go by the return value.
  if (!file.valid() || !ReadOpenFileText(file.get(), text) || text.empty()) return false;

  const std::string pathText = StdWideToUTF8(path);
  if (!ReadPXMHeader(text).IsValid()) {
    ConsolePrintf("PXM: Fallback header at %s is invalid, cannot patch\n", pathText.c_str());
    return false;
  }
  ConsolePrintf("PXM: Valid fallback header loaded from %s\n", pathText.c_str());
  return true;
}

// With a fallback of {"appid":"a","runmode":"x"} and a file header of {"runmode":"y"}, the new
// header is {"appid":"a","runmode":"y"}. If the file's run mode is missing, empty or no string, or
// the fallback has no such member, the fallback text is used exactly as it is.
EngineString PXMCrashUploader::PatchHeaderWithFallback(StringView fallback, StringView text) {
  SplitText split;
  if (!SplitAtLineFeed(text, split)) return EngineString(kMemGeneral);
  JSONDocument header;
  const JSONValue* runmode = Parse(header, split.header) ? FindMember(header, "runmode") : nullptr;
  if (runmode && runmode->IsString() && runmode->GetStringLength() > 0) {
    JSONDocument repaired;
    JSONValue* repairedRunmode = Parse(repaired, fallback) ? FindMember(repaired, "runmode") : nullptr;
    if (repairedRunmode) {
      // The value belongs to the other document, `header`, so it is copied into the allocator of
      // `repaired`.
      repairedRunmode->SetString(runmode->GetString(), runmode->GetStringLength(), repaired.GetAllocator());
      return Concatenate(Compact(repaired), split.rest);
    }
  }
  return Concatenate(fallback, split.rest);
}
