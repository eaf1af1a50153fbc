/*
 * Keeps the first error recorded in a state; while errorCode is nonzero, later records change
 * nothing.
 */
#include "External/tundrel/TundrelErrorState.h"

void Tundrel_ErrorState_Record(TundrelErrorState* state, uint32_t code, const char* sourceFile,
                               const char* functionName, int32_t line) {
  if (state->errorCode != 0) return;
  state->errorCode = code;
  state->sourceFile = sourceFile;
  state->functionName = functionName;
  state->line = line;
}
