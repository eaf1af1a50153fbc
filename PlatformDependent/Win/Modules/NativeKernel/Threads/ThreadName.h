#pragma once

#include "Runtime/Strings/StringView.h"

// Names the calling thread for debuggers; an empty name does nothing.
void SetCurrentThreadName(StringView name);
