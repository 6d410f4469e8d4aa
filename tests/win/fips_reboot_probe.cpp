// fips_reboot_probe DLL [ask] - loads the DLL, prints IsFIPS140's answer, calls
// fips_reboot and then prints a marker. Under Wine a reboot request ends every
// process of the prefix, so the marker shows that the call returned. With FIPS
// mode off it is printed at once; with it on the probe waits for the request
// to end it, and prints the marker only if that has not happened within a
// minute. With "ask" it stops after the answer and never calls fips_reboot.
// Run by fips_reboot.sh and fips_views.sh in throwaway prefixes; it refuses
// to run outside Wine.
#include <cstdio>
#include <cstring>

#include "win_util.h"

int main(int argc, char **argv) {
    const bool ask_only = argc == 3 && std::strcmp(argv[2], "ask") == 0;
    if (argc != 2 && !ask_only) {
        std::fprintf(stderr, "usage: fips_reboot_probe DLL [ask]\n");
        return 2;
    }
    if (!running_under_wine()) {
        std::fprintf(stderr, "fips_reboot_probe: runs only under Wine\n");
        return 2;
    }
    LoadedDll dll(argv[1]);
    auto is_fips = dll.get<int(__cdecl *)(void)>("IsFIPS140");
    auto reboot = dll.get<void(__cdecl *)(void)>("fips_reboot");
    if (!is_fips || !reboot) {
        std::fprintf(stderr, "fips_reboot_probe: cannot load %s (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    const int fips = is_fips();
    std::printf("IsFIPS140=%d\n", fips);
    std::fflush(stdout);
    if (ask_only) return 0;
    reboot();
    if (fips != 0) Sleep(60000);  // a requested reboot ends the probe here
    std::printf("fips_reboot returned\n");
    std::fflush(stdout);
    return 0;
}
