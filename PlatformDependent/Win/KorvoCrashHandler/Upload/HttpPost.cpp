/*
 * Sends one HTTP POST through WinINet and reports the outcome as an HttpResult. A caller cuts its
 * URL up with SplitUrl and passes the parts to HttpPost, which opens session, connection and
 * request in turn, each on the handle before it, then sends the body and reads the status code.
 * The first step that fails logs its error and returns, and InternetHandles closes whatever was
 * open by then. AppendFormat stands apart from this path as a text helper for building bodies.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/HttpPost.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                                INTERNET_FLAG_NO_AUTO_REDIRECT;
constexpr DWORD kHeaderNotFound = 12150;

// The text is not terminated at the end of the part, so the length decides where it stops. A part
// that is absent leaves `target` empty.
void CopyPart(const char* text, DWORD length, EngineString& target) {
  if (text && length) target.Assign(text, length);
}

// Gives WinINet a null pointer for an absent part, such as a URL without user and password.
const char* OrNull(const EngineString& text) { return text.empty() ? nullptr : text.c_str(); }

// For failures before any status code was read: `httpStatus` stays 0, which tells them apart from
// an answer outside 2xx.
HttpResult Failure(DWORD code, const EngineString& message) {
  HttpResult result;
  result.status = kHttpFailed;
  result.win32Error = code;
  result.message = message;
  return result;
}

// The session, connection and request handles of one post, closed in
// reverse order however the post ends.
struct InternetHandles {
  // Handles start out null and are filled in as they are opened, so the destructor closes just the
  // ones that exist. The function table is held by reference and has to outlive this object.
  explicit InternetHandles(const WinInetFunctions& inet) : inet(inet) {}
  ~InternetHandles() {
    if (request) inet.InternetCloseHandle(request);
    if (connection) inet.InternetCloseHandle(connection);
    if (session) inet.InternetCloseHandle(session);
  }
  const WinInetFunctions& inet;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
};

}  // namespace

UrlParts SplitUrl(const char* url) {
  URL_COMPONENTSA components = {};
  components.dwStructSize = sizeof(components);
  // A nonzero length beside a null pointer asks InternetCrackUrlA for a pointer into `url` itself;
  // with the length left at 0 that part would not be reported. The call replaces each 1 with the
  // real length.
  components.dwSchemeLength = 1;
  components.dwHostNameLength = 1;
  components.dwUserNameLength = 1;
  components.dwPasswordLength = 1;
  components.dwUrlPathLength = 1;
  components.dwExtraInfoLength = 1;
  UrlParts parts;
  const WinInetFunctions& inet = WinInet();
  if (!inet.bound || !inet.InternetCrackUrlA(url, 0, 0, &components)) return parts;
  CopyPart(components.lpszScheme, components.dwSchemeLength, parts.scheme);
  CopyPart(components.lpszHostName, components.dwHostNameLength, parts.host);
  CopyPart(components.lpszUserName, components.dwUserNameLength, parts.user);
  CopyPart(components.lpszPassword, components.dwPasswordLength, parts.password);
  CopyPart(components.lpszUrlPath, components.dwUrlPathLength, parts.path);
  CopyPart(components.lpszExtraInfo, components.dwExtraInfoLength, parts.extra);
  parts.port = components.nPort;
  return parts;
}

HttpResult HttpPost(const UrlParts& url, const EngineString& headers, const EngineString& body) {
  const char* host = url.host.c_str();
  const unsigned bodyLength = static_cast<unsigned>(body.size());
  const WinInetFunctions& inet = WinInet();
  InternetHandles handles(inet);

  // With WinINet unbound the session stays null, so the check below catches both that case and a
  // failed open.
  if (inet.bound) {
    handles.session = inet.InternetOpenA("KorvoCrashHandler", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  if (!handles.session) {
    // The error code is taken before the logging, which could overwrite it. This holds for the
    // later steps too.
    const DWORD code = inet.bound ? GetLastError() : ERROR_PROC_NOT_FOUND;
    ConsolePrintf("Failed to open the Internet with code %lu\n", code);
    return Failure(code, FormatToEngineString("Failed to open Internet connection: Win32 error %lu", code));
  }

  handles.connection = inet.InternetConnectA(handles.session, OrNull(url.host), url.port, OrNull(url.user),
                                             OrNull(url.password), INTERNET_SERVICE_HTTP, 0, 0);
  if (!handles.connection) {
    const DWORD code = GetLastError();
    ConsolePrintf("Failed to open internet session to server '%s' (code %lu)\n", host, code);
    return Failure(code, FormatToEngineString("Failed to connect to server '%s': Win32 error %lu", host, code));
  }

  DWORD flags = kRequestFlags;
  // Only the scheme "http" goes out unencrypted. Any other, including the empty scheme of a URL
  // that did not parse, gets the secure flag.
  if (url.scheme == StringView("http")) {
    ConsolePrintf(
        "Warning: Using insecure URL scheme '%s'. The connection will not be encrypted. And might fail in "
        "production.\n",
        url.scheme.c_str());
  } else {
    flags |= INTERNET_FLAG_SECURE;
  }

  handles.request =
      inet.HttpOpenRequestA(handles.connection, "POST", url.path.c_str(), "HTTP/1.1", nullptr, nullptr, flags, 0);
  if (!handles.request) {
    const DWORD code = GetLastError();
    ConsolePrintf("Failed to open HTTP request to server '%s' (code %lu)\n", host, code);
    return Failure(code, FormatToEngineString("Failed to open HTTP request to '%s': Win32 error %lu", host, code));
  }

  // The cast is needed because WinINet declares the body parameter without const.
  if (!inet.HttpSendRequestA(handles.request, headers.c_str(), static_cast<DWORD>(headers.size()),
                             const_cast<char*>(body.data()), static_cast<DWORD>(body.size()))) {
    const DWORD code = GetLastError();
    ConsolePrintf("Failed to upload %u bytes to server '%s' (code %lu)\n", bodyLength, host, code);
    return Failure(code, FormatToEngineString("Failed to send request to '%s' (%u bytes): Win32 error %lu", host,
                                              bodyLength, code));
  }

  DWORD status = 0;
  DWORD statusSize = sizeof(status);
  DWORD index = 0;
  // The number flag makes WinINet store the code as a DWORD instead of text, so `status` can serve
  // as the buffer.
  if (!inet.HttpQueryInfoA(handles.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                           &index)) {
    const DWORD code = GetLastError();
    ConsolePrintf("Upload of %u bytes to server '%s' completed, but received no response (Win32 code %lu)\n",
                  bodyLength, host, code);
    return Failure(code, FormatToEngineString("Failed to get HTTP response from '%s': Win32 error %lu", host, code));
  }
  // WinINet moves `index` on to the next header of the same kind, or sets it to the not-found code
  // when there is none. Any other nonzero value means a second status code; the first one still
  // decides the outcome.
  if (index != 0 && index != kHeaderNotFound) {
    ConsolePrintf(
        "Warning: Upload of %u bytes to server '%s' completed, but received multiple status codes! (first code: "
        "%u)\n",
        bodyLength, host, static_cast<unsigned>(status));
  }

  HttpResult result;
  result.httpStatus = status;
  // 204 returns here as a success, while 302 or 500 goes on to become a failure with `win32Error`
  // left at 0.
  if (status >= 200 && status <= 299) return result;
  ConsolePrintf("Upload of %u bytes to server '%s' completed, the server responded with code %u\n", bodyLength, host,
                static_cast<unsigned>(status));
  result.status = kHttpFailed;
  result.message =
      FormatToEngineString("Server '%s' returned HTTP status code %u", host, static_cast<unsigned>(status));
  return result;
}

void AppendFormat(EngineString& out, const char* format, ...) {
  // One scratch buffer for the whole process, grown in steps; only the main
  // thread builds request bodies.
  static std::vector<char> scratch(1024);
  // vsnprintf returns the length the whole text needs, without its terminator, so a length equal
  // to the buffer size does not fit yet. A text of 1500 characters fails at 1024 bytes and fits at
  // 2048. The argument list is started afresh in each round because vsnprintf uses it up.
  for (;;) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(scratch.data(), scratch.size(), format, arguments);
    va_end(arguments);
    // A formatting error appends nothing.
    if (length < 0) return;
    if (static_cast<size_t>(length) < scratch.size()) {
      out.Append(scratch.data(), static_cast<size_t>(length));
      return;
    }
    scratch.resize(scratch.size() + 1024);
  }
}
