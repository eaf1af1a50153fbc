#include "PlatformDependent/Win/KorvoCrashHandler/Crash/BugReporterCommandLine.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include <set>
#include <string_view>
#include <utility>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineQuoting.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

constexpr std::wstring_view kMetaOpen = L"<meta:";
constexpr std::wstring_view kAttachOpen = L"<attachFile:";
constexpr std::wstring_view kFileToken = L"<file>";

bool IsWordCharacter(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
}

bool IsLineEnd(wchar_t c) { return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029; }

size_t TrailingBackslashes(const std::wstring& text) {
  const size_t last = text.find_last_not_of(L'\\');
  return last == std::wstring::npos ? text.size() : text.size() - last - 1;
}

bool StartsWithEscapedQuote(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L'\\');
  return first != std::wstring::npos && text[first] == L'"';
}

// The command line as the template writes it, with values that each stay
// one argument. It follows the template's quotes as CommandLineToArgvW
// will: outside them a value goes in quoted whole, inside them escaped.
// Backslashes that must keep their literal meaning in front of a quote
// (those a value ends with, or those of the template before a value) are
// doubled there.
class CommandLineWriter {
 public:
  void AppendTemplate(wchar_t c) {
    if (c == L'\\') {
      ++templateBackslashes_;
      line_.push_back(c);
      return;
    }
    if (c == L'"') {
      line_.append(literalBackslashes_, L'\\');
      if (templateBackslashes_ % 2 == 0) inQuotes_ = !inQuotes_;
    }
    literalBackslashes_ = 0;
    templateBackslashes_ = 0;
    line_.push_back(c);
  }

  void AppendValue(const std::wstring& value) {
    const std::wstring inserted = inQuotes_ ? EscapeInsideQuotes(value) : QuoteCommandLineArgument(value);
    const size_t before = literalBackslashes_ + templateBackslashes_;
    if (StartsWithEscapedQuote(inserted)) line_.append(before, L'\\');
    line_ += inserted;
    const size_t trailing = TrailingBackslashes(inserted);
    literalBackslashes_ = trailing == inserted.size() ? before + trailing : trailing;
    templateBackslashes_ = 0;
  }

  std::wstring Take() { return std::move(line_); }

 private:
  std::wstring line_;
  bool inQuotes_ = false;
  size_t literalBackslashes_ = 0;
  size_t templateBackslashes_ = 0;
};

class TemplateExpander {
 public:
  TemplateExpander(const CrashHandlerConfig& config, const std::vector<std::wstring>& reportFiles,
                   const std::string& crashHash, const std::string& clientReportId)
      : config_(config), reportFiles_(reportFiles) {
    fixed_ = {
        {L"<appName>", StdUTF8ToWide(config.appName)},
        {L"<vendor>", StdUTF8ToWide(config.vendor)},
        {L"<version>", StdUTF8ToWide(config.info)},
        {L"<crashReportPath>", StdUTF8ToWide(config.crashReportPath)},
        {L"<crashReportHash>", StdUTF8ToWide(crashHash)},
        {L"<clientReportID>", StdUTF8ToWide(clientReportId)},
    };
  }

  std::wstring Expand(const std::wstring& text) {
    text_ = text;
    Scan(0, text_.size(), nullptr);
    return writer_.Take();
  }

 private:
  bool At(size_t i, size_t end, std::wstring_view token) const {
    return end - i >= token.size() && std::wstring_view(text_).substr(i, token.size()) == token;
  }

  // The length of the meta or fixed token at i, 0 when there is none.
  size_t ValueTokenLength(size_t i, size_t end) const {
    if (text_[i] != L'<') return 0;
    if (At(i, end, kMetaOpen)) {
      size_t j = i + kMetaOpen.size();
      while (j < end && IsWordCharacter(text_[j])) ++j;
      if (j > i + kMetaOpen.size() && j < end && text_[j] == L'>') return j + 1 - i;
    }
    for (const auto& [token, value] : fixed_) {
      if (At(i, end, token)) return token.size();
    }
    return 0;
  }

  std::wstring TokenValue(size_t i, size_t length) {
    if (!At(i, i + length, kMetaOpen)) {
      for (const auto& [token, value] : fixed_) {
        if (token.size() == length && At(i, i + length, token)) return value;
      }
    }
    // Word characters only, so the name is ASCII.
    const std::string name(text_.begin() + i + kMetaOpen.size(), text_.begin() + i + length - 1);
    const auto found = config_.metaData.find(name);
    if (found != config_.metaData.end()) return StdUTF8ToWide(found->second);
    if (warned_.insert(name).second) ConsolePrintf("Warning: couldn't find metadata '%s'\n", name.c_str());
    return std::wstring();
  }

  // Where the attachment token opened at i closes: the last '>' of its line
  // that follows a whole <file>, value tokens not counted. 0 when none does;
  // then no later opening on that line closes either.
  size_t FindAttachClose(size_t i) {
    size_t close = 0;
    bool seenFile = false;
    size_t j = i + kAttachOpen.size();
    while (j < text_.size() && !IsLineEnd(text_[j])) {
      if (const size_t length = ValueTokenLength(j, text_.size())) {
        j += length;
      } else if (At(j, text_.size(), kFileToken)) {
        if (seenFile) close = j + kFileToken.size() - 1;
        seenFile = true;
        j += kFileToken.size();
      } else {
        if (text_[j] == L'>' && seenFile) close = j;
        ++j;
      }
    }
    if (close == 0) unclosedUntil_ = j;
    return close;
  }

  // The length of the attachment token at i, 0 when none starts there.
  size_t AttachTokenLength(size_t i) {
    if (!At(i, text_.size(), kAttachOpen)) return 0;
    if (attachToken_.empty()) {
      if (i < unclosedUntil_) return 0;
      const size_t close = FindAttachClose(i);
      if (close == 0) return 0;
      attachToken_ = text_.substr(i, close + 1 - i);
      return attachToken_.size();
    }
    return At(i, text_.size(), attachToken_) ? attachToken_.size() : 0;
  }

  // [begin, end) of the template; `file` is the path that <file> stands
  // for inside an attachment token.
  void Scan(size_t begin, size_t end, const std::wstring* file) {
    for (size_t i = begin; i < end;) {
      if (text_[i] != L'<') {
        writer_.AppendTemplate(text_[i++]);
      } else if (const size_t length = ValueTokenLength(i, end)) {
        writer_.AppendValue(TokenValue(i, length));
        i += length;
      } else if (file && At(i, end, kFileToken)) {
        writer_.AppendValue(*file);
        i += kFileToken.size();
      } else if (const size_t attach = file ? 0 : AttachTokenLength(i)) {
        for (size_t k = 0; k < reportFiles_.size(); ++k) {
          if (k > 0) writer_.AppendTemplate(L' ');
          Scan(i + kAttachOpen.size(), i + attach - 1, &reportFiles_[k]);
        }
        i += attach;
      } else {
        writer_.AppendTemplate(text_[i++]);
      }
    }
  }

  const CrashHandlerConfig& config_;
  const std::vector<std::wstring>& reportFiles_;
  std::vector<std::pair<std::wstring_view, std::wstring>> fixed_;
  std::wstring text_;
  std::wstring attachToken_;
  size_t unclosedUntil_ = 0;
  std::set<std::string> warned_;
  CommandLineWriter writer_;
};

}  // namespace

std::wstring BuildBugReporterCommandLine(const std::string& commandTemplate, const CrashHandlerConfig& config,
                                         const std::vector<std::wstring>& reportFiles, const std::string& crashHash,
                                         const std::string& clientReportId) {
  TemplateExpander expander(config, reportFiles, crashHash, clientReportId);
  return expander.Expand(StdUTF8ToWide(commandTemplate));
}

std::wstring ResolveCommandLineProgram(const std::wstring& commandLine) {
  // An empty line would stand for this program itself.
  if (commandLine.empty()) return std::wstring();
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
  if (!arguments) return std::wstring();
  const std::wstring program = count > 0 ? arguments[0] : L"";
  LocalFree(arguments);
  if (program.empty()) return program;
  const DWORD needed = SearchPathW(nullptr, program.c_str(), L".exe", 0, nullptr, nullptr);
  if (needed == 0) return program;
  std::wstring found(needed, L'\0');
  const DWORD length = SearchPathW(nullptr, program.c_str(), L".exe", needed, found.data(), nullptr);
  if (length == 0 || length >= needed) return program;
  found.resize(length);
  return found;
}

bool StartBugReporter(std::wstring& commandLine, DWORD* error) {
  const std::wstring program = ResolveCommandLineProgram(commandLine);
  if (program.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  const std::string programText = StdWideToUTF8(program);
  if (!EndsWithNoCase(StringView(programText), ".exe") && !EndsWithNoCase(StringView(programText), ".com")) {
    if (!FileExists(program)) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    ConsolePrintf("Bug reporter \"%s\" is not an executable image (.exe or .com), not starting it\n",
                  programText.c_str());
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    *error = GetLastError();
    return false;
  }
  // The reporter runs on by itself; the handler keeps nothing of it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}
