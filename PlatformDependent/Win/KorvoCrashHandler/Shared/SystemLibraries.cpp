#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

// The libraries stay loaded for the rest of the run.

const BcryptFunctions& Bcrypt() {
  static const BcryptFunctions functions = [] {
    BcryptFunctions f;
    HMODULE library = LoadSystemLibrary(L"bcrypt.dll");
    f.bound = BindLibraryFunction(library, "BCryptOpenAlgorithmProvider", f.BCryptOpenAlgorithmProvider) &
              BindLibraryFunction(library, "BCryptCloseAlgorithmProvider", f.BCryptCloseAlgorithmProvider) &
              BindLibraryFunction(library, "BCryptDeriveKeyPBKDF2", f.BCryptDeriveKeyPBKDF2) &
              BindLibraryFunction(library, "BCryptGenRandom", f.BCryptGenRandom);
    return f;
  }();
  return functions;
}

const WinInetFunctions& WinInet() {
  static const WinInetFunctions functions = [] {
    WinInetFunctions f;
    HMODULE library = LoadSystemLibrary(L"wininet.dll");
    f.bound = BindLibraryFunction(library, "InternetOpenA", f.InternetOpenA) &
              BindLibraryFunction(library, "InternetConnectA", f.InternetConnectA) &
              BindLibraryFunction(library, "InternetCrackUrlA", f.InternetCrackUrlA) &
              BindLibraryFunction(library, "InternetCloseHandle", f.InternetCloseHandle) &
              BindLibraryFunction(library, "HttpOpenRequestA", f.HttpOpenRequestA) &
              BindLibraryFunction(library, "HttpSendRequestA", f.HttpSendRequestA) &
              BindLibraryFunction(library, "HttpQueryInfoA", f.HttpQueryInfoA);
    return f;
  }();
  return functions;
}

const VersionFunctions& Version() {
  static const VersionFunctions functions = [] {
    VersionFunctions f;
    HMODULE library = LoadSystemLibrary(L"version.dll");
    f.bound = BindLibraryFunction(library, "GetFileVersionInfoSizeA", f.GetFileVersionInfoSizeA) &
              BindLibraryFunction(library, "GetFileVersionInfoA", f.GetFileVersionInfoA) &
              BindLibraryFunction(library, "VerQueryValueW", f.VerQueryValueW);
    return f;
  }();
  return functions;
}

const CommonControlsFunctions& CommonControls() {
  static const CommonControlsFunctions functions = [] {
    CommonControlsFunctions f;
    f.bound = BindLibraryFunction(LoadSystemLibrary(L"comctl32.dll"), "InitCommonControlsEx", f.InitCommonControlsEx);
    return f;
  }();
  return functions;
}
