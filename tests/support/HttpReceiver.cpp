/*
 * Gives one test its own view of a receiver running as a separate program, with files in the
 * receiver's folder as the link. Connect reads the ports from ports.txt, the base URLs combine
 * them with this object's tag, and Requests reads back the numbered records stored under that tag.
 * Connect must succeed before BaseUrl or SecureBaseUrl is used, since both ports are 0 until then.
 */
#include "tests/support/HttpReceiver.h"

#include <windows.h>

#include <rapidjson/document.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"

namespace {

// False only when the file cannot be opened, and then `text` is left as it was.
bool ReadFileText(const std::wstring& path, std::string& text) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

// A missing member or one of another type gives an empty string. The text ends at the first NUL,
// as it is copied from a C string.
std::string Text(const rapidjson::Value& object, const char* name) {
  auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString() : std::string();
}

// A missing or non-boolean member counts as false, so a check that the record does not mention
// reads as failed.
bool Flag(const rapidjson::Value& object, const char* name) {
  auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsBool() && member->value.GetBool();
}

// Text that is not a JSON object gives a request with every member at its default. The body and
// file bytes are not part of the JSON; Requests adds them.
ReceivedRequest ParseRequest(const std::string& json) {
  ReceivedRequest request;
  rapidjson::Document document;
  document.Parse(json.c_str());
  if (!document.IsObject()) return request;
  request.method = Text(document, "method");
  request.path = Text(document, "path");
  request.contentType = Text(document, "content_type");
  request.accept = Text(document, "accept");
  request.contentLengthMatches = Flag(document, "content_length_matches");
  request.multipartOk = Flag(document, "multipart_ok");
  auto fields = document.FindMember("fields");
  if (fields != document.MemberEnd() && fields->value.IsObject()) {
    for (auto& field : fields->value.GetObject()) {
      // A field name that occurs twice keeps its last value.
      if (field.value.IsString()) request.fields[field.name.GetString()] = field.value.GetString();
    }
  }
  auto files = document.FindMember("files");
  if (files != document.MemberEnd() && files->value.IsArray()) {
    for (auto& entry : files->value.GetArray()) {
      if (!entry.IsObject()) continue;
      ReceivedRequest::File file;
      file.name = Text(entry, "name");
      file.filename = Text(entry, "filename");
      file.contentType = Text(entry, "content_type");
      file.gzipJsonOk = Flag(entry, "gzip_json_ok");
      file.appid = Text(entry, "appid");
      request.files.push_back(file);
    }
  }
  return request;
}

}  // namespace

HttpReceiver::HttpReceiver() : folder_(SiblingProgramPath(L"http-receiver")) {
  static std::atomic<unsigned> counter{0};
  // The process id separates programs running together, the tick count a later program given the
  // same id, and the counter objects made within one tick. A tag looks like t4120-981234-0.
  tag_ = "t" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool HttpReceiver::Connect() {
  std::string ports;
  if (!ReadFileText(folder_ + L"\\ports.txt", ports)) {
    error_ = "no loopback receiver: ctest starts it (tests/support/http_receiver.py start " +
             StdWideToUTF8(folder_) + ")";
    return false;
  }
  std::istringstream in(ports);
  // The HTTP port comes first, then the HTTPS port. Text that does not parse leaves a 0, which is
  // reported below.
  unsigned http = 0;
  unsigned https = 0;
  in >> http >> https;
  httpPort_ = static_cast<uint16_t>(http);
  httpsPort_ = static_cast<uint16_t>(https);
  if (httpPort_ == 0 || httpsPort_ == 0) error_ = "unreadable receiver ports: " + ports;
  return error_.empty();
}

std::string HttpReceiver::BaseUrl(const std::string& answer) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + "/" + tag_ + "/" + answer;
}

std::string HttpReceiver::SecureBaseUrl(const std::string& answer) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + "/" + tag_ + "/" + answer;
}

// Port 9 (discard) on loopback: nothing listens there on a test machine.
std::string HttpReceiver::RefusingBaseUrl() { return "http://127.0.0.1:9/refused"; }

std::vector<ReceivedRequest> HttpReceiver::Requests() const {
  std::vector<ReceivedRequest> requests;
  const std::wstring folder = folder_ + L"\\received\\" + StdUTF8ToWide(tag_) + L"\\";
  // Records are numbered from 0, so the first number without a .json file ends the list.
  for (unsigned n = 0;; ++n) {
    std::string json;
    if (!ReadFileText(folder + std::to_wstring(n) + L".json", json)) break;
    ReceivedRequest request = ParseRequest(json);
    // These two files may be missing; the string then stays empty and the request still counts.
    ReadFileText(folder + std::to_wstring(n) + L".body", request.body);
    ReadFileText(folder + std::to_wstring(n) + L".file", request.fileBytes);
    requests.push_back(std::move(request));
  }
  return requests;
}
