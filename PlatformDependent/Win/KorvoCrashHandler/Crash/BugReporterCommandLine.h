#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// The bug reporter's command line from the game's template. The template is
// read once from left to right and its tokens (case-sensitive) replaced:
//   <meta:NAME>         the metadata value of NAME, NAME being letters,
//                       digits and '_'; empty, with one warning per missing
//                       name, when the game sent none
//   <appName> <vendor> <version> (the info text) <crashReportPath>
//   <crashReportHash> <clientReportID>
//   <attachFile:...<file>...>  the first such token on one line, up to the
//                       line's last '>' after a <file>: the text inside once
//                       per report file with <file> replaced by its path,
//                       joined by blanks (recurring copies of it as well)
// Every inserted value reads back as one argument, whatever it holds, and
// is never expanded again; the template's own text and quoting stay.
std::wstring BuildBugReporterCommandLine(const std::string& commandTemplate, const CrashHandlerConfig& config,
                                         const std::vector<std::wstring>& reportFiles, const std::string& crashHash,
                                         const std::string& clientReportId);

// The program a command line starts: its first argument, looked for where
// CreateProcess looks (".exe" added to a name without an extension), but
// never a shorter name cut at one of its blanks. Unchanged when not found.
std::wstring ResolveCommandLineProgram(const std::wstring& commandLine);

// Starts the command line's program, shown, and leaves it running. Only an
// executable image (.exe or .com, after the search) is started: a batch
// file would run under cmd.exe, which takes the inserted values as
// commands. Any other file is refused with a log line and
// ERROR_BAD_EXE_FORMAT. False, with the system's error, when nothing
// started.
bool StartBugReporter(std::wstring& commandLine, DWORD* error);
