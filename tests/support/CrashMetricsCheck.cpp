/*
 * Hands the files of a crash, with a JSON description of what the test expects in them, to a later
 * check. ExpectationJson turns the known facts into one object, and KeepCrashMetricsForLinuxCheck
 * passes that file on together with the four crash files under fixed names. Without the
 * environment variable nothing is written.
 */
#include "tests/support/CrashMetricsCheck.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

constexpr char kFolderVariable[] = "KORVO_CRASH_METRICS_DIR";

std::string ExpectationJson(const CrashMetricsOutputs& outputs) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  auto texts = [&](const char* key, const std::vector<std::string>& values) {
    writer.Key(key);
    writer.StartArray();
    // The explicit length keeps text with an embedded NUL whole; without it the writer would stop
    // at the first one.
    for (const std::string& value : values) writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    writer.EndArray();
  };
  writer.StartObject();
  writer.Key("header");
  writer.String(outputs.header.c_str(), static_cast<rapidjson::SizeType>(outputs.header.size()));
  writer.Key("thread_id");
  writer.Uint(outputs.threadId);
  writer.Key("exception_code");
  // Written unsigned, so a code such as 0xC0000005 appears as 3221225477 and not as a negative
  // number.
  writer.Uint(outputs.exceptionCode);
  writer.Key("exception_address");
  writer.Uint64(outputs.exceptionAddress);
  writer.Key("stages");
  writer.StartArray();
  for (int stage : outputs.stages) writer.Int(stage);
  writer.EndArray();
  texts("managed_functions", outputs.managedFunctions);
  texts("native_chain", outputs.nativeChain);
  writer.EndObject();
  return buffer.GetString();
}

}  // namespace

void KeepCrashMetricsForLinuxCheck(const std::wstring& name, const CrashMetricsOutputs& outputs) {
  if (std::getenv(kFolderVariable) == nullptr) return;
  TestFolder scratch;
  // The expectation first becomes a real file, because KeepForLinuxCheck is given paths, and so it
  // takes the same route as the crash files.
  const std::wstring expectation = scratch.Child(L"expected.json");
  const std::string json = ExpectationJson(outputs);
  WriteFileBytes(expectation, std::vector<uint8_t>(json.begin(), json.end()));
  const std::pair<std::wstring, const wchar_t*> files[] = {{outputs.crashFile, L"crash.pxm"},
                                                           {outputs.backupFile, L"crash.pxm.bak"},
                                                           {outputs.bugReporterFile, L"bugreporter.json"},
                                                           {outputs.cloudReportFile, L"report.json"},
                                                           {expectation, L"expected.json"}};
  // The name becomes a subfolder: for "managed" the first target is managed\crash.pxm, so crashes
  // with different names do not overwrite each other.
  for (const auto& [file, target] : files) KeepForLinuxCheck(kFolderVariable, file, name + L"\\" + target);
}
