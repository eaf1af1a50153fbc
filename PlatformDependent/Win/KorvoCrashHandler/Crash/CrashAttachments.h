#pragma once

#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// Copies each attached file into the crash folder, in order, and appends
// to `reportFiles` the copy, or the original when it could not be copied.
// A missing file is reported and left out.
void CopyAttachments(const std::vector<AttachedFile>& attachedFiles, const std::wstring& crashFolder,
                     std::vector<std::wstring>* reportFiles);
