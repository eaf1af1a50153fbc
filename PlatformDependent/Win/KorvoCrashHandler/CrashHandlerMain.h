#pragma once

// The whole run of the crash handler for one command line (program path
// first): the init pass, the shared options with the log file, COM and the
// failure handlers, one mode, and the cleanup pass. Returns the process
// exit code.
int CrashHandlerMain(const wchar_t* commandLine);
