// replay_main.cpp - runs a harness without libFuzzer: on the files named on
// the command line (a reproducer), or else on the seeds compiled in from
// fuzz/corpus/<harness>/ and on inputs drawn from a fixed seed, so that every
// build, emulated ones included, replays the same cases.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_util.h"

struct FuzzSeed {
    const char *name;
    const unsigned char *data;
    size_t size;
};
extern const FuzzSeed kFuzzSeeds[];
extern const size_t kNumFuzzSeeds;

namespace {

bool run_file(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return false;
    }
    std::vector<uint8_t> input;
    for (int c; (c = std::fgetc(f)) != EOF;) input.push_back(uint8_t(c));
    std::fclose(f);
    std::fprintf(stderr, "%s: %zu bytes\n", path, input.size());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            if (!run_file(argv[i])) return 1;
        return 0;
    }
    for (size_t i = 0; i < kNumFuzzSeeds; ++i) LLVMFuzzerTestOneInput(kFuzzSeeds[i].data, kFuzzSeeds[i].size);
    // Inputs no seed holds, from a fixed generator: the same on every host.
    uint32_t x = 20250101;
    std::vector<uint8_t> input;
    for (int i = 0; i < 200; ++i) {
        input.resize(1 + i * 7 % 400);
        for (auto &b : input) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu seeds and 200 generated inputs\n", kNumFuzzSeeds);
    return 0;
}
