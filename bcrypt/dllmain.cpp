// dllmain.cpp - the Windows load hook and, with mingw-w64, the DLL's own
// allocation functions. On attach the library switches off per-thread
// notifications for itself; nothing else runs at load or unload.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

// The digest objects are the DLL's only allocations, made with the nothrow
// operator new. The C++ runtime's own nothrow form calls the throwing one,
// which drags in the exception machinery and its emergency pool, allocated by
// a constructor at load. The DLL's own forms over the C heap keep that out;
// they are not exported and serve this DLL only.
#include <cstdlib>
#include <new>

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
#endif
#endif
