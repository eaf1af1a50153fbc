#pragma once

// Resource identifiers of the progress window, shared by its resource script
// and its code.
#define IDI_PROGRESS_HANDLER_ICON 101
#define IDD_PROGRESS_DIALOG 102
#define IDI_PROGRESS_BADGE_ICON 107
#define IDC_PROGRESS_BAR 1001
#define IDC_PROGRESS_BIG_ICON 1002
#define IDC_PROGRESS_SMALL_ICON 1003
