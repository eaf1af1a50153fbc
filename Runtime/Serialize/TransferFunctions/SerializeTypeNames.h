#pragma once

// The type name a reader announces while it reads a value of type T; member
// renames are looked up under it. A record names itself with a static
// kTypeName member.

#include <cstdint>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"

template <typename T>
struct SerializeTypeName {
  static constexpr const char* kName = T::kTypeName;
};

template <>
struct SerializeTypeName<bool> {
  static constexpr const char* kName = "bool";
};

template <>
struct SerializeTypeName<int32_t> {
  static constexpr const char* kName = "int";
};

template <>
struct SerializeTypeName<int16_t> {
  static constexpr const char* kName = "SInt16";
};

template <>
struct SerializeTypeName<uint32_t> {
  static constexpr const char* kName = "unsigned int";
};

template <>
struct SerializeTypeName<uint64_t> {
  static constexpr const char* kName = "UInt64";
};

template <>
struct SerializeTypeName<EngineString> {
  static constexpr const char* kName = "string";
};

template <typename T>
struct SerializeTypeName<DynamicArray<T>> {
  static constexpr const char* kName = "vector";
};
