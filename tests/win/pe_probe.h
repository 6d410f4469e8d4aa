// pe_probe.h - probes on a loaded DLL of the test program's own architecture
// (32- or 64-bit) for the Windows-only tests:
//  - ThreadCallProbe counts every call that the loader makes into the DLL:
//    its entry point (swapped in the loader's record of the module) and its
//    TLS callbacks (swapped in the image's callback array).
//  - ImportHook points one slot of the DLL's import address table at a
//    replacement, so a test sees (or stands in for) a system call the DLL
//    makes.
// Both restore what they changed when they are destroyed; destroy them
// before the DLL is released.
#ifndef KTBCRYPT_PE_PROBE_H
#define KTBCRYPT_PE_PROBE_H

#include "win_util.h"

#include <cstddef>
#include <cstring>

namespace pe {

inline IMAGE_NT_HEADERS *nt_headers(HMODULE module) {
    auto *base = reinterpret_cast<uint8_t *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

inline void *rva(HMODULE module, DWORD offset) { return reinterpret_cast<uint8_t *>(module) + offset; }

// Writes one pointer into the image, whatever the page protection.
inline bool write_pointer(void *slot, void *value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof(void *), PAGE_READWRITE, &old)) return false;
    std::memcpy(slot, &value, sizeof value);
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof(void *), old, &ignored);
    return true;
}

// The slot of |dll|!|function| in |module|'s import address table, or null
// when the module does not import it by name.
inline void **find_import(HMODULE module, const char *dll, const char *function) {
    const IMAGE_DATA_DIRECTORY &dir =
        nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (auto *d = static_cast<IMAGE_IMPORT_DESCRIPTOR *>(rva(module, dir.VirtualAddress)); d->Name != 0;
         ++d) {
        if (lstrcmpiA(static_cast<const char *>(rva(module, d->Name)), dll) != 0) continue;
        auto *names = static_cast<IMAGE_THUNK_DATA *>(
            rva(module, d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto *slots = static_cast<IMAGE_THUNK_DATA *>(rva(module, d->FirstThunk));
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
            auto *by_name = static_cast<IMAGE_IMPORT_BY_NAME *>(rva(module, names[i].u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char *>(by_name->Name), function) == 0)
                return reinterpret_cast<void **>(&slots[i].u1.Function);
        }
    }
    return nullptr;
}

class ImportHook {
  public:
    ImportHook(HMODULE module, const char *dll, const char *function, void *replacement)
        : slot_(find_import(module, dll, function)) {
        if (slot_) {
            original_ = *slot_;
            if (!write_pointer(slot_, replacement)) slot_ = nullptr;
        }
    }
    ~ImportHook() {
        if (slot_) write_pointer(slot_, original_);
    }
    ImportHook(const ImportHook &) = delete;
    ImportHook &operator=(const ImportHook &) = delete;

    bool installed() const { return slot_ != nullptr; }
    template <typename Fn>
    Fn original() const {
        return reinterpret_cast<Fn>(original_);
    }

  private:
    void **slot_;
    void *original_ = nullptr;
};

// The head of the loader's record of a module (LDR_DATA_TABLE_ENTRY), the
// same on Windows and Wine: three list links, the base, the entry point.
struct LoaderEntry {
    LIST_ENTRY in_load_order, in_memory_order, in_initialization_order;
    void *dll_base;
    void *entry_point;
};

// Calls counted by reason: DLL_PROCESS_DETACH 0, DLL_PROCESS_ATTACH 1,
// DLL_THREAD_ATTACH 2, DLL_THREAD_DETACH 3.
struct CallCounts {
    LONG entry[4];
    LONG tls[4];
};

class ThreadCallProbe {
  public:
    using EntryFn = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    static constexpr size_t kMaxCallbacks = 16;

    // One probe at a time: the replacement functions are plain functions.
    explicit ThreadCallProbe(HMODULE module) {
        active() = this;
        using FindEntry = LONG(NTAPI *)(void *, LoaderEntry **);
        auto find = reinterpret_cast<FindEntry>(reinterpret_cast<void *>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrFindEntryForAddress")));
        if (!find || find(module, &entry_) != 0 || entry_->dll_base != module) {
            entry_ = nullptr;
            return;
        }
        original_entry_ = reinterpret_cast<EntryFn>(entry_->entry_point);
        entry_->entry_point = reinterpret_cast<void *>(&probe_entry);
        swap_tls_callbacks(module);
    }
    ~ThreadCallProbe() {
        if (entry_) entry_->entry_point = reinterpret_cast<void *>(original_entry_);
        if (callbacks_) {
            for (size_t i = num_callbacks_; i-- > 0;)
                write_pointer(&callbacks_[i], reinterpret_cast<void *>(saved_[i]));
        }
        active() = nullptr;
    }
    ThreadCallProbe(const ThreadCallProbe &) = delete;
    ThreadCallProbe &operator=(const ThreadCallProbe &) = delete;

    bool attached() const { return entry_ != nullptr; }
    size_t num_tls_callbacks() const { return num_callbacks_; }
    CallCounts counts() const {
        CallCounts c;
        for (int i = 0; i < 4; ++i) {
            c.entry[i] = InterlockedCompareExchange(const_cast<LONG *>(&counts_.entry[i]), 0, 0);
            c.tls[i] = InterlockedCompareExchange(const_cast<LONG *>(&counts_.tls[i]), 0, 0);
        }
        return c;
    }

  private:
    static ThreadCallProbe *&active() {
        static ThreadCallProbe *probe = nullptr;
        return probe;
    }
    static BOOL WINAPI probe_entry(HINSTANCE module, DWORD reason, LPVOID reserved) {
        ThreadCallProbe *p = active();
        if (reason < 4) InterlockedIncrement(&p->counts_.entry[reason]);
        return p->original_entry_ ? p->original_entry_(module, reason, reserved) : TRUE;
    }
    // Stands in for the whole callback array and calls the originals in turn.
    static void NTAPI probe_tls(PVOID module, DWORD reason, PVOID reserved) {
        ThreadCallProbe *p = active();
        if (reason < 4) InterlockedIncrement(&p->counts_.tls[reason]);
        for (size_t i = 0; i < p->num_callbacks_; ++i) p->saved_[i](module, reason, reserved);
    }
    void swap_tls_callbacks(HMODULE module) {
        const IMAGE_DATA_DIRECTORY &dir =
            nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
        if (dir.VirtualAddress == 0) return;
        auto *tls = static_cast<IMAGE_TLS_DIRECTORY *>(rva(module, dir.VirtualAddress));
        auto *callbacks = reinterpret_cast<PIMAGE_TLS_CALLBACK *>(tls->AddressOfCallBacks);
        if (!callbacks) return;
        size_t n = 0;
        while (n < kMaxCallbacks && callbacks[n]) ++n;
        if (n == 0) return;
        std::memcpy(saved_, callbacks, n * sizeof *callbacks);
        callbacks_ = callbacks;
        num_callbacks_ = n;
        // Cut the array after the first entry, then put the probe there.
        if (n > 1) write_pointer(&callbacks[1], nullptr);
        write_pointer(&callbacks[0], reinterpret_cast<void *>(&probe_tls));
    }

    LoaderEntry *entry_ = nullptr;
    EntryFn original_entry_ = nullptr;
    PIMAGE_TLS_CALLBACK *callbacks_ = nullptr;
    PIMAGE_TLS_CALLBACK saved_[kMaxCallbacks] = {};
    size_t num_callbacks_ = 0;
    CallCounts counts_ = {};
};

}  // namespace pe

#endif
