#pragma once

// The stages of one crash, recorded with their durations.
enum CrashProcessingStage {
  kStageStarted = 0,
  kStageExceptionData = 100,
  kStageMonoStatus = 200,
  kStageModulesLoaded = 300,
  kStageStackWalkAndReport = 400,
  kStageMinidumpCollected = 500,
  kStageMinidumpSkipped = 600,
  kStageParentTerminated = 700,
  kStageCompleted = 1000,
};

// The stage's name as the crash details record it; "Unknown stage" for any
// other code.
const char* GetStageName(int code);
