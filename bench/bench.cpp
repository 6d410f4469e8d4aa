// bench.cpp - each primitive of ktbcrypt next to the same primitive in the
// installed peer libraries, at 64 bytes, 1 KiB and 16 KiB, every cipher in
// both directions: OpenSSL 3 through EVP (the legacy provider for MD4, RC4,
// CAST5, RC2 and single DES) and its low-level calls, nettle, and libgcrypt
// where it is found. Benchmarks are named PRIMITIVE/IMPLEMENTATION/SIZE and
// report bytes per second; at the end a table gives the ratio of ktbcrypt to
// the fastest peer at each size (above 1: ktbcrypt is faster). bench/chart.py
// draws that ratio from the JSON output (--benchmark_out=FILE).
//
// The bench links the library's objects, so it can pin each AES path with the
// CPU-feature hook ("ktbcrypt-aesni" and so on). The constant-time AES paths
// (portable tables aside, SSSE3) are compared with OpenSSL without AES-NI:
// run with OPENSSL_ia32cap="~0x200000200000000" in the environment (read when
// libcrypto starts), the bench measures only those "-noaesni" rows; without
// it, everything else. bench/run.sh does both runs.
#include <benchmark/benchmark.h>

#include <openssl/crypto.h>
#include <openssl/provider.h>

#if KT_HAVE_NETTLE
#include <nettle/version.h>
#endif

#if KT_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "cpu.h"

using bench::Bytes;
using bench::Entry;
using bench::kOurs;
using bench::Operation;

namespace {

const size_t kSizes[] = {64, 1024, 16384};

// --- the ratio table --------------------------------------------------------------

// Passes every run to the console reporter and keeps the bytes per second,
// to print the ratio of ktbcrypt to its fastest peer at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Called by the benchmark library with finished runs. The base class prints the usual console
    // lines first; the loop then files the rates for Finalize.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs carry no usable rate, and aggregates such as mean and median, which
            // appear with repetitions, would overwrite the measured values.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            // Splits the name at its first two slashes: "aes-128-cbc-enc/ktbcrypt-aesni/1024" has
            // them at 15 and 30. If the first is missing, a + 1 wraps to 0 and the second search
            // fails too, so the check below catches both cases.
            const size_t a = name.find('/'), b = name.find('/', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const std::string primitive = name.substr(0, a), impl = name.substr(a + 1, b - a - 1);
            // The conversion stops at the first non-digit, so anything the benchmark library
            // appends after the size is ignored.
            const size_t size = std::stoul(name.substr(b + 1));
            // A repeated benchmark overwrites its earlier value, so the last repetition is the one
            // in the table.
            results_[primitive][size][impl] = it->second.value;
            // The map sorts by name, so the order of first appearance is kept separately for
            // printing.
            if (std::find(order_.begin(), order_.end(), primitive) == order_.end())
                order_.push_back(primitive);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatio of ktbcrypt to the fastest peer (bytes per second; above 1 is faster)\n");
        std::printf("%-24s %6s  %-17s %11s  %-12s %11s  %6s\n", "primitive", "size", "ours", "MB/s",
                    "fastest peer", "MB/s", "ratio");
        for (const std::string &primitive : order_) {
            for (const auto &by_size : results_[primitive]) {
                std::string peer;
                double best = 0;
                for (const auto &r : by_size.second)
                    if (r.first.compare(0, 8, kOurs) != 0 && r.second > best) {
                        best = r.second;
                        peer = r.first;
                    }
                for (const auto &r : by_size.second) {
                    if (r.first.compare(0, 8, kOurs) != 0) continue;
                    if (best > 0)
                        std::printf("%-24s %6zu  %-17s %11.1f  %-12s %11.1f  %6.2f\n", primitive.c_str(),
                                    by_size.first, r.first.c_str(), r.second / 1e6, peer.c_str(), best / 1e6,
                                    r.second / best);
                    else
                        std::printf("%-24s %6zu  %-17s %11.1f  %-12s %11s  %6s\n", primitive.c_str(),
                                    by_size.first, r.first.c_str(), r.second / 1e6, "(none)", "-", "-");
                }
            }
        }
    }

  private:
    std::vector<std::string> order_;
    // Keyed by primitive, then size, then implementation; the value is bytes per second.
    std::map<std::string, std::map<size_t, std::map<std::string, double>>> results_;
};

}  // namespace

int main(int argc, char **argv) {
    // MD4, RC4, CAST5, RC2 and single DES live in OpenSSL 3's legacy provider.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
#if KT_HAVE_GCRYPT
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
#endif
    bench::add_ours();
    bench::add_openssl();
    if (!bench::masked_run()) {
#if KT_HAVE_NETTLE
        bench::add_nettle();
#endif
#if KT_HAVE_GCRYPT
        bench::add_gcrypt();
#endif
    }
    // Register primitive by primitive, so that each one's rows stand together.
    std::vector<std::string> primitives;
    for (const Entry &e : bench::entries())
        if (std::find(primitives.begin(), primitives.end(), e.primitive) == primitives.end())
            primitives.push_back(e.primitive);
    for (const std::string &primitive : primitives) {
        for (const Entry &e : bench::entries()) {
            if (e.primitive != primitive) continue;
            const Operation op = e.setup();
            if (!op) {
                std::fprintf(stderr, "skipped %s/%s: not available\n", e.primitive.c_str(), e.impl.c_str());
                continue;
            }
            for (size_t size : kSizes) {
                const std::string name = e.primitive + "/" + e.impl + "/" + std::to_string(size);
                const uint32_t mask = e.cpu_mask;
                benchmark::RegisterBenchmark(name.c_str(), [op, size, mask](benchmark::State &state) {
                    Bytes buf(size, 0xa5);
                    const uint32_t old_mask = kt::cpu_set_allowed(mask);
                    for (auto _ : state) {
                        op(buf.data(), size);
                        benchmark::DoNotOptimize(buf.data());
                        benchmark::ClobberMemory();
                    }
                    kt::cpu_set_allowed(old_mask);
                    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                            static_cast<int64_t>(size));
                });
            }
        }
    }
    // 0.2 s per benchmark keeps a full run to about a minute; a
    // --benchmark_min_time on the command line comes later and wins.
    std::vector<char *> args(argv, argv + argc);
    char default_min_time[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, default_min_time);
    int num_args = static_cast<int>(args.size());
    benchmark::Initialize(&num_args, args.data());
    // The versions that the results name (bench/results/, written by
    // bench/run.sh from the JSON output's context).
#if defined(__clang__)
    benchmark::AddCustomContext("compiler", "clang " __clang_version__);
#elif defined(__GNUC__)
    benchmark::AddCustomContext("compiler", "GCC " __VERSION__);
#endif
    benchmark::AddCustomContext("openssl", OpenSSL_version(OPENSSL_VERSION));
#if KT_HAVE_NETTLE
    benchmark::AddCustomContext(
        "nettle", std::to_string(nettle_version_major()) + "." + std::to_string(nettle_version_minor()));
#endif
#if KT_HAVE_GCRYPT
    benchmark::AddCustomContext("libgcrypt", gcry_check_version(nullptr));
#endif
    if (benchmark::ReportUnrecognizedArguments(num_args, args.data())) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
