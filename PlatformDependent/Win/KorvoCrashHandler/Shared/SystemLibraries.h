#pragma once

#include <windows.h>

// After windows.h, which they need.
#include <bcrypt.h>
#include <commctrl.h>
#include <wininet.h>

// The functions the handler takes from libraries outside the system's list
// of known libraries. Windows looks for a library that a program imports in
// the program's own folder first, which is the game's; so these are bound
// at run time, from the system folder only, each table once per process.
// A table is `bound` when its library had every one of its functions.

struct BcryptFunctions {
  decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider = nullptr;
  decltype(&::BCryptDeriveKeyPBKDF2) BCryptDeriveKeyPBKDF2 = nullptr;
  decltype(&::BCryptGenRandom) BCryptGenRandom = nullptr;
  bool bound = false;
};
const BcryptFunctions& Bcrypt();
// The status the handler gives a call that an unbound table lacks.
inline constexpr NTSTATUS kBcryptNotBound = static_cast<NTSTATUS>(0xC0000139);  // entry point not found

struct WinInetFunctions {
  decltype(&::InternetOpenA) InternetOpenA = nullptr;
  decltype(&::InternetConnectA) InternetConnectA = nullptr;
  decltype(&::InternetCrackUrlA) InternetCrackUrlA = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::HttpOpenRequestA) HttpOpenRequestA = nullptr;
  decltype(&::HttpSendRequestA) HttpSendRequestA = nullptr;
  decltype(&::HttpQueryInfoA) HttpQueryInfoA = nullptr;
  bool bound = false;
};
const WinInetFunctions& WinInet();

struct VersionFunctions {
  decltype(&::GetFileVersionInfoSizeA) GetFileVersionInfoSizeA = nullptr;
  decltype(&::GetFileVersionInfoA) GetFileVersionInfoA = nullptr;
  decltype(&::VerQueryValueW) VerQueryValueW = nullptr;
  bool bound = false;
};
const VersionFunctions& Version();

struct CommonControlsFunctions {
  decltype(&::InitCommonControlsEx) InitCommonControlsEx = nullptr;
  bool bound = false;
};
const CommonControlsFunctions& CommonControls();
