/*
 * Maps stage codes to fixed text. The parameter is a plain int, so a code that matches no stage is
 * allowed and reaches the default. The results are string literals: callers may keep the pointer
 * and must not free it.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashProcessingStage.h"

const char* GetStageName(int code) {
  switch (code) {
    case kStageStarted:
      return "KCH started to process crash data";
    case kStageExceptionData:
      return "Exception data populated";
    case kStageMonoStatus:
      return "Mono status acquired";
    case kStageModulesLoaded:
      return "Load modules complete";
    case kStageStackWalkAndReport:
      return "Stack walk and crash report generation complete";
    case kStageMinidumpCollected:
      return "Minidump collected";
    case kStageMinidumpSkipped:
      return "Minidump skipped";
    case kStageParentTerminated:
      return "Parent process terminated";
    case kStageCompleted:
      return "Completed stack walk and crash report generation";
    default:
      return "Unknown stage";
  }
}
