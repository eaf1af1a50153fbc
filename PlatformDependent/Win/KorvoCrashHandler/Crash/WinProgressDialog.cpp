#include "PlatformDependent/Win/KorvoCrashHandler/Crash/WinProgressDialog.h"

#include <algorithm>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogLayout.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogResources.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogTitle.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"

namespace {

constexpr int kProgressRangeMax = 100;
constexpr int kLargestIconSide = 256;
constexpr DWORD kIconFormatVersion = 0x30000;
// Equal to the unscaled big icon size in MetricsForScale, so the game's icon fits the layout made
// for the handler's own icon and no second layout is needed.
constexpr int kGameIconSide = 128;

// A group's name is a pointer that lives only during the enumeration.
struct IconGroupName {
  bool found = false;
  WORD id = 0;
  std::string text;

  // For a named group the pointer leads into `text`, so it is valid only while this object lives
  // unchanged.
  LPCSTR resourceName() const { return text.empty() ? MAKEINTRESOURCEA(id) : text.c_str(); }
};

BOOL CALLBACK TakeFirstIconGroup(HMODULE, LPCSTR, LPSTR name, LONG_PTR user) {
  auto* group = reinterpret_cast<IconGroupName*>(user);
  group->found = true;
  if (IS_INTRESOURCE(name)) {
    group->id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  } else {
    group->text = name;
  }
  // FALSE stops the enumeration, which leaves the first group in place.
  return FALSE;
}

// The returned memory belongs to the module and must not be used after FreeLibrary. `size` is
// written only once the resource has been loaded.
const void* LockModuleResource(HMODULE module, LPCSTR name, LPCSTR type, DWORD* size) {
  HRSRC resource = FindResourceA(module, name, type);
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return nullptr;
  *size = SizeofResource(module, resource);
  return LockResource(loaded);
}

// The image of the executable's first icon group that best fits the largest
// size, made into an icon `side` pixels square; null on any failure.
HICON LoadFirstIcon(const std::wstring& executablePath, int side) {
  // Mapped as data, so none of the executable's code runs in this process.
  HMODULE module = LoadLibraryExW(executablePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return nullptr;
  HICON icon = nullptr;
  IconGroupName group;
  EnumResourceNamesA(module, RT_GROUP_ICON, TakeFirstIconGroup, reinterpret_cast<LONG_PTR>(&group));
  DWORD size = 0;
  const void* directory =
      group.found ? LockModuleResource(module, group.resourceName(), RT_GROUP_ICON, &size) : nullptr;
  // A group holds only a directory of images; the chosen entry's id names the RT_ICON resource
  // with the actual bits. An id of 0 means no match.
  const int id = directory == nullptr
                     ? 0
                     : LookupIconIdFromDirectoryEx(static_cast<PBYTE>(const_cast<void*>(directory)), TRUE,
                                                   kLargestIconSide, kLargestIconSide, LR_DEFAULTCOLOR);
  const void* bits = id == 0 ? nullptr : LockModuleResource(module, MAKEINTRESOURCEA(id), RT_ICON, &size);
  if (bits != nullptr) {
    icon = CreateIconFromResourceEx(static_cast<PBYTE>(const_cast<void*>(bits)), size, TRUE, kIconFormatVersion, side,
                                    side, LR_DEFAULTCOLOR);
  }
  FreeLibrary(module);
  return icon;
}

HICON LoadProgramIcon(int resource, int side) {
  return static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resource), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
}

}  // namespace

WinProgressDialog::~WinProgressDialog() {
  if (thread_ != nullptr) CloseHandle(thread_);
  if (ready_ != nullptr) CloseHandle(ready_);
}

bool WinProgressDialog::Show(const std::wstring& executablePath, const std::wstring& name, const std::wstring& info) {
  if (window() != nullptr) return false;
  executablePath_ = executablePath;
  name_ = ProgressDialogName(executablePath, name);
  info_ = info;

  // What an earlier attempt whose dialog never opened left behind.
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (ready_ != nullptr) CloseHandle(ready_);
  ready_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  thread_ = ready_ == nullptr ? nullptr : CreateThread(nullptr, 0, ProgressDialogThread, this, 0, nullptr);
  if (thread_ == nullptr) return false;
  // The wait ends on success and on failure alike; only the published window tells which it was.
  WaitForSingleObject(ready_, INFINITE);

  HWND dialog = window();
  if (dialog == nullptr) return false;
  ApplyGameIconAndTitle();
  SetForegroundWindow(dialog);
  return true;
}

bool WinProgressDialog::Close() { return EndWith(WM_CLOSE); }

bool WinProgressDialog::Complete() { return EndWith(kCompleteMessage); }

bool WinProgressDialog::IsRunning() {
  DWORD exitCode = 0;
  // The window handle outlives the dialog, so the thread's state decides. The thread returns 0,
  // which cannot be mistaken for STILL_ACTIVE.
  return window() != nullptr && GetExitCodeThread(thread_, &exitCode) && exitCode == STILL_ACTIVE;
}

void WinProgressDialog::SetProgress(int percent) {
  ReentrantLockScope scope(lock_);
  if (window_ == nullptr) return;
  // Out-of-range values are pulled in: 150 is sent as 100 and -5 as 0.
  SendMessageW(window_, kSetProgressMessage, static_cast<WPARAM>(std::clamp(percent, 0, kProgressRangeMax)), 0);
}

bool WinProgressDialog::EndWith(UINT message) {
  {
    ReentrantLockScope scope(lock_);
    if (window_ == nullptr) return false;
    SendMessageW(window_, message, 0, 0);
  }
  // Waits outside the lock, so other callers are not held up. After WM_CLOSE the thread ends by
  // itself; after kCompleteMessage the dialog stays open until something closes it.
  WaitForSingleObject(thread_, INFINITE);
  return true;
}

HWND WinProgressDialog::window() {
  ReentrantLockScope scope(lock_);
  return window_;
}

DWORD WINAPI WinProgressDialog::ProgressDialogThread(void* self) {
  auto* dialog = static_cast<WinProgressDialog*>(self);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
  if (CommonControls().bound) CommonControls().InitCommonControlsEx(&controls);
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS_DIALOG), nullptr, ProgressDialogProc,
                  reinterpret_cast<LPARAM>(dialog));
  // A dialog that never started must not leave Show waiting.
  SetEvent(dialog->ready_);
  return 0;
}

INT_PTR CALLBACK WinProgressDialog::ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    reinterpret_cast<WinProgressDialog*>(lParam)->OnInitDialog(dialog);
    return TRUE;
  }
  // Null for messages that arrive before WM_INITDIALOG, such as WM_SETFONT, hence the checks
  // below.
  auto* self = reinterpret_cast<WinProgressDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_CLOSE:
      // Ends the modal loop, which lets DialogBoxParamA return and the thread finish.
      EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      if (self != nullptr) self->DestroyOwnedIcons();
      return FALSE;
    case kSetProgressMessage:
      SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, wParam, 0);
      return TRUE;
    case kSetIconAndTitleMessage:
      // Zero in either parameter keeps the current icon or title, so a game without a usable icon
      // leaves the handler's in place.
      if (wParam != 0 && self != nullptr) {
        self->SetControlIcon(dialog, IDC_PROGRESS_BIG_ICON, reinterpret_cast<HICON>(wParam));
      }
      if (lParam != 0) SetWindowTextW(dialog, reinterpret_cast<const wchar_t*>(lParam));
      return TRUE;
    case kCompleteMessage:
      SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, kProgressRangeMax, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

void WinProgressDialog::OnInitDialog(HWND dialog) {
  SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, kProgressRangeMax));
  SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
  const ProgressDialogMetrics metrics = MetricsForScale(GetDpiScale(dialog));
  SetControlIcon(dialog, IDC_PROGRESS_BIG_ICON, LoadProgramIcon(IDI_PROGRESS_HANDLER_ICON, metrics.bigIconSize));
  SetControlIcon(dialog, IDC_PROGRESS_SMALL_ICON, LoadProgramIcon(IDI_PROGRESS_BADGE_ICON, metrics.smallIconSize));
  // Comes after the icons are set, since the layout asks the controls for their icons' sizes.
  LayoutProgressDialog(dialog, metrics.minBarWidth, metrics.barHeight, metrics.margin);
  {
    ReentrantLockScope scope(lock_);
    // Published before ready_ is set, because Show reads the window as soon as its wait ends.
    window_ = dialog;
  }
  SetEvent(ready_);
}

void WinProgressDialog::SetControlIcon(HWND dialog, int control, HICON icon) {
  SendDlgItemMessageW(dialog, control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
  // A replaced icon stays in the list too, so it is destroyed with the others at WM_DESTROY and
  // not while the control may still draw it.
  if (icon != nullptr) ownedIcons_.push_back(icon);
}

void WinProgressDialog::DestroyOwnedIcons() {
  for (HICON icon : ownedIcons_) DestroyIcon(icon);
  ownedIcons_.clear();
}

void WinProgressDialog::ApplyGameIconAndTitle() {
  ReentrantLockScope scope(lock_);
  // At scale 1.25 this is 160 pixels.
  const int side = static_cast<int>(GetDpiScale(window_) * kGameIconSide);
  HICON icon = LoadFirstIcon(executablePath_, side);
  const std::wstring title = ProgressDialogTitle(name_, info_);
  // Ownership of the icon passes to the dialog, which destroys it when its window goes.
  SendMessageW(window_, kSetIconAndTitleMessage, reinterpret_cast<WPARAM>(icon),
               reinterpret_cast<LPARAM>(title.c_str()));
}

ProgressDialog& GetProgressDialog() {
  static WinProgressDialog dialog;
  return dialog;
}
