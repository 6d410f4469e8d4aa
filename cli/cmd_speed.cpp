// cmd_speed.cpp - "speed": throughput of each primitive at the buffer sizes
// of "openssl speed", one line per primitive as soon as it is measured.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "ciphers.h"
#include "commands.h"
#include "help_text.h"
#include "digests.h"

namespace ktcrypt {

namespace {

// Times the library's digests and ciphers on buffers of growing size and prints a row for each.
// cmd_speed gets the table from primitives(), picks the entries named or takes them all, calls
// prepare once for each and passes the resulting operation to measure() for every size. One buffer
// is shared by all runs, and ciphers work on it in place, so its contents drift and only the
// timing has meaning. The sizes must stay in ascending order, since the last one sets the length
// of that buffer.
const size_t kSizes[] = {16, 64, 256, 1024, 8192, 16384};
// Time for one size, not for a whole row: with six sizes a primitive takes about 1.2 seconds.
constexpr double kDefaultSeconds = 0.2;

using Operation = std::function<void(uint8_t *data, size_t len)>;

struct Primitive {
    std::string name;
    std::function<Operation()> prepare;  // sets up keys once, then runs many times
};

// Digests come first, then ciphers. The order shows outside, as -mr prints an entry's index.
std::vector<Primitive> primitives() {
    std::vector<Primitive> list;
    size_t num;
    const DigestInfo *d = digests(&num);
    for (size_t i = 0; i < num; ++i) {
        // The lambdas keep this pointer by value, so the library's table has to outlive the list.
        const DigestInfo *info = &d[i];
        list.push_back({info->name, [info]() -> Operation {
                            return [info](uint8_t *data, size_t len) {
                                // Sized for SHA-1; a table entry with a longer digest would need a
                                // larger array.
                                uint8_t out[KT_SHA1_DIGEST_SIZE];
                                info->oneshot(data, static_cast<uint32_t>(len), out);
                            };
                        }});
    }
    const CipherInfo *c = ciphers(&num);
    for (size_t i = 0; i < num; ++i) {
        const CipherInfo *info = &c[i];
        list.push_back({info->name, [info]() -> Operation {
                            // A fixed, public key: only the time matters here.
                            const size_t key_len = info->key_min == info->key_max ? info->key_min : 16;
                            // A cipher with a range of key lengths is timed with 16 bytes, one of
                            // a fixed length with just that.
                            Bytes key(key_len), iv(info->iv_len);
                            // Gives 0x5a, 0x61, 0x68 and so on, wrapping at 256, so that the key
                            // is not one repeated byte.
                            for (size_t k = 0; k < key_len; ++k) key[k] = static_cast<uint8_t>(0x5a + 7 * k);
                            // Shared because std::function needs a callable that can be copied,
                            // which a lambda holding a unique_ptr is not. The engine lives as long
                            // as the operation does.
                            std::shared_ptr<Engine> engine(make_engine(*info, key, iv, 0, true));
                            return [info, engine](uint8_t *data, size_t len) {
                                crypt_message(*engine, *info, data, len);
                            };
                        }});
    }
    return list;
}

// Bytes per second of |op| over |len| bytes, run for about |seconds|.
double measure(const Operation &op, uint8_t *buf, size_t len, double seconds) {
    using Clock = std::chrono::steady_clock;
    op(buf, len);  // warm up
    const Clock::time_point start = Clock::now();
    unsigned long long num_ops = 0, batch = 1;
    double elapsed = 0;
    do {
        for (unsigned long long i = 0; i < batch; ++i) op(buf, len);
        num_ops += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Batches grow until a twentieth of the time is used, so that reading the clock costs
        // little against short operations. At 1 ms each and 0.2 s in all, the batches run 1, 2, 4,
        // 8 and stay at 8, as 15 ms have then passed the 10 ms mark.
        if (elapsed < seconds / 20) batch *= 2;
    } while (elapsed < seconds);
    // Divides by the time really spent, so a last batch that overshoots the limit does not distort
    // the rate.
    return static_cast<double>(num_ops) * static_cast<double>(len) / elapsed;
}

std::string help_text(const std::vector<Primitive> &list) {
    std::string s = std::string(kHelpSpeed) +
                    "\n"
                    "Names:";
    // The width of "Names:", and of the six spaces that start each further line, so the names line
    // up. A name that would pass column 76 moves to the next line.
    size_t column = 6;
    for (const Primitive &p : list) {
        if (column + 1 + p.name.size() > 76) {
            s += "\n      ";
            column = 6;
        }
        s += " " + p.name;
        column += 1 + p.name.size();
    }
    s += "\n";
    return s;
}

}  // namespace

int cmd_speed(const Words &args) {
    // Built before the options are read, since the help and the name lookup need it. No key is set
    // up yet; that waits for prepare.
    const std::vector<Primitive> all = primitives();
    double seconds = kDefaultSeconds;
    bool machine_readable = false;
    // Points into all, which is const and so never moves its elements.
    std::vector<const Primitive *> chosen;
    OptionReader r(args);
    while (r.next()) {
        const std::string &a = r.word();
        if (r.help()) {
            std::fputs(help_text(all).c_str(), stdout);
            return kExitOk;
        } else if (r.take("-mr")) {
            machine_readable = true;
        } else if (r.take("-seconds")) {
            seconds = parse_seconds(r.value(), "-seconds");
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            const Primitive *found = nullptr;
            // The word given is lowered but the table's name is not, so an entry with capitals in
            // its name could not be chosen.
            for (const Primitive &p : all)
                if (p.name == lower_case(a)) found = &p;
            if (!found) throw UsageError("unknown primitive '" + a + "'");
            // Kept in the order given, and a name given twice is measured twice.
            chosen.push_back(found);
        }
    }
    if (chosen.empty())
        for (const Primitive &p : all) chosen.push_back(&p);

    Bytes buf(kSizes[sizeof kSizes / sizeof kSizes[0] - 1]);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
    if (machine_readable) {
        std::printf("+H");
        for (size_t size : kSizes) std::printf(":%zu", size);
    } else {
        std::printf("The 'numbers' are in 1000s of bytes per second processed.\n");
        std::printf("%-18s", "type");
        for (size_t size : kSizes) std::printf(" %7zu bytes", size);
    }
    std::printf("\n");
    std::fflush(stdout);
    for (const Primitive *p : chosen) {
        const Operation op = p->prepare();
        // The index counts within the full table and not among the chosen, so a primitive keeps
        // its number whichever others are run.
        if (machine_readable) std::printf("+F:%zu:%s", static_cast<size_t>(p - all.data()), p->name.c_str());
        else std::printf("%-18s", p->name.c_str());
        for (size_t size : kSizes) {
            // The -mr form prints this in bytes per second, the table in thousands: 5000000
            // becomes 5000.00k.
            const double rate = measure(op, buf.data(), size, seconds);
            if (machine_readable) std::printf(":%.2f", rate);
            else std::printf(" %12.2fk", rate / 1000);
            std::fflush(stdout);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return kExitOk;
}

}  // namespace ktcrypt
