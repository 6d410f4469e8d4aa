// win_util.h - helpers of the Windows-only tests. All but the host test load
// the built DLL at run time with LoadLibrary (never through its import
// library), so that every load maps a fresh copy with its process-wide state
// zeroed.
#ifndef KTBCRYPT_WIN_UTIL_H
#define KTBCRYPT_WIN_UTIL_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

// The tests that change the registry or reach the shutdown call run only
// under Wine, in a throwaway prefix; on a real Windows host they skip.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The DLL's file name without its folder, for GetModuleHandleA.
inline std::string module_file_name(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One LoadLibrary of the DLL, released by FreeLibrary on destruction.
class LoadedDll {
  public:
    explicit LoadedDll(const char *path) : module_(LoadLibraryA(path)) {}
    ~LoadedDll() { release(); }
    LoadedDll(const LoadedDll &) = delete;
    LoadedDll &operator=(const LoadedDll &) = delete;

    HMODULE module() const { return module_; }
    template <typename Fn>
    Fn get(const char *name) const {
        // Through void *: FARPROC and the real type differ on purpose.
        return module_ ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module_, name)))
                       : nullptr;
    }
    bool release() {
        const bool ok = module_ == nullptr || FreeLibrary(module_);
        module_ = nullptr;
        return ok;
    }

  private:
    HMODULE module_;
};

#endif
