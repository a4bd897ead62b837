// The catalogue: every object and counter the library offers, with the
// sources each needs and the formula that turns one or two snapshots into
// the counter's value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "twRVGen/gen_snapshot.h"

namespace twrv::gen {

struct EvalResult {
    uint32_t status = kGenOk;
    int64_t value = 0;
};

// prev is null for instantaneous counters, and for rate counters it is the
// snapshot before cur (never null when eval is called for a rate counter).
using Evaluate = EvalResult (*)(const Snapshot* prev, const Snapshot& cur,
                                const std::string& instance);

struct CounterDef {
    const char* name;
    const char* explanation;
    uint32_t sources;   // kSrc... bits it is computed from
    bool rate;          // between the last two collects
    Evaluate eval;
};

enum class Instances {
    kNone,         // the object has no instances
    kEnumerated,   // only the instances present in the data
    kAnyName,      // any name is an instance (Process: processes by name)
};

struct ObjectDef {
    const char* name;
    const char* explanation;
    Instances instances;
    uint32_t instanceSources;                            // read to list the instances
    std::vector<std::string> (*list)(const Snapshot&);   // null for kNone
    std::vector<CounterDef> counters;
};

const std::vector<ObjectDef>& Catalogue();
// Object and counter names compare without regard to case.
const ObjectDef* FindObject(std::string_view name);
const CounterDef* FindCounter(const ObjectDef& object, std::string_view name);

// Rounded, non-negative helpers shared by the formulas (exposed for tests).
int64_t RoundDiv(uint64_t num, uint64_t den);                 // den > 0
int64_t Percent(uint64_t part, uint64_t whole);                // 0..100, whole > 0
int64_t PerSecond(uint64_t before, uint64_t after, uint32_t elapsedMs);  // a drop counts as 0

}  // namespace twrv::gen
