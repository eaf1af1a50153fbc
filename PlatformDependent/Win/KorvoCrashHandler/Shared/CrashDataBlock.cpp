#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"

CrashDataCheck CheckCrashDataBlock(const CrashDataBlock& record, uint32_t processId) {
  if (record.magic != CrashDataBlock::kMagic) return CrashDataCheck::kWrongMagic;
  if (record.size != CrashDataBlock::kSize) return CrashDataCheck::kWrongSize;
  if (record.processId != processId) return CrashDataCheck::kWrongProcessId;
  return CrashDataCheck::kValid;
}
