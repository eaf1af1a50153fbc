#pragma once

#include <string>

namespace korvo::test {

// kernlib loaded the way the engine loads it: kernlib.dll with LoadLibrary on
// Windows, the shared object with dlopen on Linux. The library is never
// unloaded, as in the engine.
class KernelLibrary {
 public:
  explicit KernelLibrary(const std::string& path);

  bool IsLoaded() const { return handle_ != nullptr; }
  const std::string& LoadError() const { return error_; }

  // The export of that name, or null.
  void* Symbol(const std::string& name) const;
  template <typename Function>
  Function Export(const std::string& name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }

  // Calls drask.initialize with the active EngineHost's resolver.
  void Initialize() const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// kernlib.dll beside the running program (Windows); the shared object built
// with this tree (Linux).
std::string DefaultKernelLibraryPath();

}  // namespace korvo::test
