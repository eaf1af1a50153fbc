/*
 * Joins and splits slash-separated paths; the parent functions return views into their argument
 * and allocate nothing, so that text must outlive the result.
 */
#include "Runtime/Strings/PathUtilities.h"

void JoinPath(StringView a, StringView b, EngineString& out) {
  out.Reserve(a.length() + b.length() + 1);
  if (a.empty() || b.empty()) {
    out.Assign(a.empty() ? b : a);
    return;
  }
  bool aEndsWithSlash = a[a.length() - 1] == '/';
  bool bStartsWithSlash = b[0] == '/';
  out.Append(a);
  if (aEndsWithSlash && bStartsWithSlash) {
    out.Append(b.data() + 1, b.length() - 1);
    return;
  }
  if (!aEndsWithSlash && !bStartsWithSlash) out.PushBack('/');
  out.Append(b);
}

// For "/usr//lib/", end goes from 10 to 9 past the trailing slash and to 6 past "lib"; slash then
// backs up from 5 to 4, giving "/usr".
StringView GetParentPath(StringView path) {
  size_t end = path.length();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return {};
  while (end > 0 && path[end - 1] != '/') --end;
  if (end == 0) return {};
  size_t slash = end - 1;
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return StringView(path.data(), 1);
  return StringView(path.data(), slash);
}

StringView GetGrandparentPath(StringView path) { return GetParentPath(GetParentPath(path)); }
