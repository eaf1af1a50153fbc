// One of the small libraries the crash benchmark's second game loads, as a
// real game loads a hundred or two of its own: a function, and a version
// resource as shipped libraries carry.
#include <windows.h>

extern "C" __declspec(dllexport) int KorvoBenchModuleValue() { return 0x4B; }
