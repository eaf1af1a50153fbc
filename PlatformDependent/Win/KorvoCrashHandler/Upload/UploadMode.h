#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportStatus.h"

// Upload mode: sends every cached cloud report to the reports API and
// deletes what was accepted (not with --no-delete), then runs the
// crash-metrics pass ("pxmUrl=", "pxmFile=", "pxmBackup="). Always returns 0.
int RunUploadMode(int count, wchar_t** arguments);

// Posts one report as a multipart body to
// <ReportsBaseUrl>/api/v2/projects/<project id>/reports.
CrashReportStatus UploadCrashReport(const CachedReport& report);
