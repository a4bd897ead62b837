// Settings store costs in a store of 500 values: a cached read (target at
// most 1 us) and a single-value write with its lock, fsync and rename
// (target at most 2 ms), per operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

constexpr int kValues = 500;

// A store of 500 values under a temporary instance root, made once.
class StoreFixture {
public:
    StoreFixture() {
        char tmpl[] = "/tmp/twrv-reg-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        unsetenv("TWRV_REGISTRY");
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetFile((root_ + "/bench.log").c_str());
        // Sub-keys as the product uses them, most values in the product key.
        for (int i = 0; i < kValues; ++i) {
            const std::string key = i < 400 ? std::string(kProductKey)
                                            : std::string(kProductKey) + "\\Contacts";
            const std::string name = "Value" + std::to_string(i);
            if (i % 2)
                twRVREG_WriteNumber(key.c_str(), name.c_str(), i);
            else
                twRVREG_WriteText(key.c_str(), name.c_str(), ("/var/lib/twrv/" + name).c_str());
        }
    }
    ~StoreFixture() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

StoreFixture& Fixture() {
    static StoreFixture f;
    return f;
}

void BM_CachedReadNumber(benchmark::State& state) {
    Fixture();
    long n = 0;
    for (auto _ : state) {
        if (twRVREG_ReadNumber(kProductKey, "Value251", &n, nullptr) != kRegOk)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CachedReadNumber);

void BM_CachedReadText(benchmark::State& state) {
    Fixture();
    std::string text;
    for (auto _ : state) {
        if (twRVREG_ReadText(kProductKey, "Value250", text, 260, nullptr) != kRegOk)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_CachedReadText);

void BM_WriteNumber(benchmark::State& state) {
    Fixture();
    long i = 0;
    for (auto _ : state) {
        // A new value each time, so every write really replaces the file.
        if (twRVREG_WriteNumber(kProductKey, "Value251", ++i) != kRegOk)
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteNumber)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
