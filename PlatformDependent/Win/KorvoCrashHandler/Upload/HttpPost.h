#pragma once

#include <cstdint>

#include "Runtime/Strings/EngineString.h"

// The parts of a URL as InternetCrackUrlA splits it. `extra` is the query
// with its leading '?'.
struct UrlParts {
  EngineString scheme;
  EngineString host;
  EngineString user;
  EngineString password;
  EngineString path;
  EngineString extra;
  uint16_t port = 0;
};

inline constexpr uint32_t kHttpSuccess = 0;
inline constexpr uint32_t kHttpFailed = 8;

// The outcome of one post: `status` is kHttpSuccess or kHttpFailed (callers
// may use codes of their own for posts they refused to make).
struct HttpResult {
  uint32_t status = kHttpSuccess;
  uint32_t win32Error = 0;
  uint32_t httpStatus = 0;
  EngineString message;
};

// Every part empty and port 0 when the URL does not parse.
UrlParts SplitUrl(const char* url);

// One blocking POST of `body` to the URL's host and path (never its query),
// with `headers` (lines ending in CR LF) added. Only a 2xx answer of the
// server itself is a success: redirects are not followed, so a moved
// endpoint can't turn the post into a request without its body. Every
// failure is logged.
HttpResult HttpPost(const UrlParts& url, const EngineString& headers, const EngineString& body);

// Appends the formatted text, without a terminator, to `out`.
void AppendFormat(EngineString& out, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
