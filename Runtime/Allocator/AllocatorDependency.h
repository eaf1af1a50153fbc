#pragma once

#include <cstdint>

#include "Runtime/Allocator/AllocatorDependencyHooks.h"

// The dependency's text output: printed once standard output is in use,
// dropped before (nothing is set up to show it yet).
void AllocatorOutputCallback(const char* text, void* argument);
// Errors of the dependency don't stop the program; each is printed, like the
// output, once standard output is in use.
void AllocatorErrorCallback(int error, void* argument);
// The text AllocatorErrorCallback forms for an error number.
const char* AllocatorErrorText(int error);

// How many reservations the dependency has made through the glue.
uint64_t AllocatorReservationCount();
