#pragma once

#include <cstddef>

#include "Runtime/Strings/EngineString.h"

// The engine path rule: every backslash becomes '/', except that a UNC path
// (two leading backslashes) keeps its head up to and including the first
// backslash after them, and is left alone when it has no such backslash.
void ConvertToEngineSeparators(char* path, size_t length);
void ToEnginePath(EngineString& path);

// Every backslash turned into '/', UNC heads included.
EngineString CopyWithForwardSlashes(StringView path);
