#pragma once

#include <string>

// Sets an environment variable of this process for the life of the object;
// programs the process starts inherit it. The old value, or its absence,
// comes back at the end. A null value removes the variable meanwhile.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const wchar_t* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::wstring name_;
  bool hadValue_ = false;
  std::wstring saved_;
};
