#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Modules/NativeKernel/Locks/ReentrantLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialog.h"

// The progress window as a modal dialog (resource IDD_PROGRESS_DIALOG) on a
// thread of its own. The calling thread drives it with window messages,
// each sent under the lock; the dialog's thread takes the lock only to
// publish its window. The window handle is never cleared, so a window that
// has been shown is not shown again by the same instance.
class WinProgressDialog final : public ProgressDialog {
 public:
  // The messages the dialog takes besides its own.
  static constexpr UINT kSetProgressMessage = WM_USER;          // wParam: 0 to 100
  static constexpr UINT kSetIconAndTitleMessage = WM_USER + 1;  // wParam: HICON or 0, lParam: title or null
  static constexpr UINT kCompleteMessage = WM_USER + 2;

  WinProgressDialog() = default;
  ~WinProgressDialog() override;
  WinProgressDialog(const WinProgressDialog&) = delete;
  WinProgressDialog& operator=(const WinProgressDialog&) = delete;

  // Opens the window titled "<name> - <info>" (an empty name: the file name
  // of the executable) with the executable's first icon; false when a window
  // was opened before or the dialog could not be created.
  bool Show(const std::wstring& executablePath, const std::wstring& name, const std::wstring& info) override;
  bool Close() override;
  bool IsRunning() override;
  // Clamped to 0..100.
  void SetProgress(int percent) override;
  bool Complete() override;

 private:
  static DWORD WINAPI ProgressDialogThread(void* self);
  static INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog(HWND dialog);
  // Replaces the image of an icon control; the dialog owns the icon.
  void SetControlIcon(HWND dialog, int control, HICON icon);
  void DestroyOwnedIcons();
  void ApplyGameIconAndTitle();
  // Sends `message` under the lock and waits for the thread to end; false
  // without a window.
  bool EndWith(UINT message);
  HWND window();

  ReentrantLock lock_;
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  std::wstring executablePath_;
  std::wstring name_;
  std::wstring info_;
  HWND window_ = nullptr;
  // Touched by the dialog's thread only.
  std::vector<HICON> ownedIcons_;
};
