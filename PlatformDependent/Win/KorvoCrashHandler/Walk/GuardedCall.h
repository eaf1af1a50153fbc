#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs `function(context)` under a structured-exception handler that takes
// every exception code. Returns 0 when it returned normally, else the code
// of the exception that ended it. Nothing between the fault and this frame
// is unwound by destructors: the caller releases what `function` held. A
// C++ exception must not leave `function`.
uint32_t RunGuarded(void (*function)(void* context), void* context);

#ifdef __cplusplus
}
#endif
