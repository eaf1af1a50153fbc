/*
 * Stands in for the progress window in builds that show none: each operation reports failure or
 * does nothing. It defines the same GetProgressDialog as WinProgressDialog.cpp, so a program can
 * link only one of the two.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialog.h"

namespace {

class WindowlessProgressDialog final : public ProgressDialog {
 public:
  bool Show(const std::wstring&, const std::wstring&, const std::wstring&) override { return false; }
  bool Close() override { return false; }
  bool IsRunning() override { return false; }
  void SetProgress(int) override {}
  bool Complete() override { return false; }
};

}  // namespace

ProgressDialog& GetProgressDialog() {
  static WindowlessProgressDialog dialog;
  return dialog;
}
