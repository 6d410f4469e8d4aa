// dllmain.cpp - the Windows load hook. On attach the library switches off
// per-thread notifications for itself; nothing else runs at load or unload.
#if defined(_WIN32)
#include "internal.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}

#if defined(__MINGW32__)
// The mingw-w64 DLL start-up code asks for this hook, and the runtime's own
// definition brings a TLS directory into the DLL. A DLL with a TLS directory
// keeps getting thread attach and detach calls (its TLS callbacks, and its
// entry point too, as DisableThreadLibraryCalls then fails). The library uses
// no thread-local storage, so the hook is null and the DLL has no TLS
// directory.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;
#endif
#endif
