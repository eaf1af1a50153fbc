#pragma once

#include "Runtime/Strings/EngineString.h"

// Engine paths are UTF-8 with '/' separators.

// Appends a and b to an empty output with exactly one '/' between them when
// both are non-empty; otherwise the output becomes whichever is non-empty.
void JoinPath(StringView a, StringView b, EngineString& out);

// A view into path: everything before its last component, without trailing
// slashes; "/" for a component directly under the root; empty when there is
// no parent (no '/' in the path, or only slashes).
StringView GetParentPath(StringView path);
StringView GetGrandparentPath(StringView path);
