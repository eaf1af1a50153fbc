#pragma once

#include <string>

// The small window that shows a crash being processed. Every operation
// returns at once when there is no window.
class ProgressDialog {
 public:
  virtual bool Show(const std::wstring& executablePath, const std::wstring& name, const std::wstring& info) = 0;
  virtual bool Close() = 0;
  virtual bool IsRunning() = 0;
  virtual void SetProgress(int percent) = 0;
  // Fills the bar and waits until the user closed the window.
  virtual bool Complete() = 0;
  virtual ~ProgressDialog() = default;
};

// The process-wide window, created on first use.
ProgressDialog& GetProgressDialog();
