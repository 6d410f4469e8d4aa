// dllmain.cpp - the Windows load hook. On attach the library switches off
// per-thread notifications for itself; nothing else runs at load or unload.
#if defined(_WIN32)
#include "internal.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
