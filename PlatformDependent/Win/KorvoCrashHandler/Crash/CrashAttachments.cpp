#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashAttachments.h"

#include <windows.h>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

void CopyAttachments(const std::vector<AttachedFile>& attachedFiles, const std::wstring& crashFolder,
                     std::vector<std::wstring>* reportFiles) {
  for (const AttachedFile& attached : attachedFiles) {
    const std::wstring path = StdUTF8ToWide(attached.file);
    if (!FileExists(path)) {
      ConsolePrintf("Failed to find file \"%s\"\n", attached.file.c_str());
      continue;
    }
    const std::wstring destination = GetAttachmentCopyPath(crashFolder, path);
    // Two attachments called log.txt become log.txt and log001.txt. The flag makes the copy fail
    // rather than overwrite a file that took the name meanwhile.
    if (CopyFileExW(path.c_str(), destination.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
      reportFiles->push_back(destination);
    } else {
      ConsolePrintf("Failed to copy \"%s\" to crash report folder at \"%s\"\n", attached.file.c_str(),
                    StdWideToUTF8(crashFolder).c_str());
      reportFiles->push_back(path);
    }
  }
}
