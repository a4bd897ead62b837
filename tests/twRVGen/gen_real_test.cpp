// Sanity against the machine's own /proc and /sys: the built-in checks'
// counters can be added and read, and their values are in range. CPU time
// needs the kernel's tick to move between the two collects, so the test
// works (never sleeps) until it has.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "twRVGen/twRVGen.h"
#include "twRVLog/twRVLog.h"

namespace {

uint64_t MemTotalBytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    while (in >> key >> kb) {
        if (key == "MemTotal:") return kb * 1024;
        in.ignore(1000, '\n');
    }
    return 0;
}

TEST(RealProc, BuiltInCountersAreInRange) {
    twrv::log::SetSyslogEnabled(false);
    twRVGen_SetSources(GenSources{});
    GenQueryHandle q = 0;
    ASSERT_NE(twRVGen_OpenQuery(kGenLiveData, &q), 0);
    struct Case {
        const char* path;
        int64_t min, max;
    } cases[] = {
        {"\\Processor(_Total)\\% Processor Time", 0, 100},
        {"\\Memory\\Available Bytes", 1, static_cast<int64_t>(MemTotalBytes())},
        {"\\System\\% Registry Quota In Use", 0, 100},
        {"\\Objects\\Processes", 1, 4194304},
        {"\\PhysicalDisk(_Total)\\Current Disk Queue Length", 0, 1000000},
        {"\\LogicalDisk(_Total)\\% Free Space", 0, 100},
        {"\\System\\Threads", 1, 1 << 30},
        {"\\Process(_Total)\\Process Count", 1, 4194304},
    };
    std::vector<GenCounterHandle> handles;
    for (const auto& c : cases) {
        GenCounterHandle h = 0;
        uint32_t st = 0;
        EXPECT_EQ(twRVGen_AddCounterByPath(kGenLiveData, &h, q, &st, c.path), 1)
            << c.path << " " << twRVGen_StatusText(st);
        handles.push_back(h);
    }
    ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
    int64_t cpu = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool cpuRead = false;
    while (!cpuRead && std::chrono::steady_clock::now() < deadline) {
        volatile uint64_t spin = 0;
        for (int i = 0; i < 2000000; ++i) spin = spin + static_cast<uint64_t>(i);
        ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
        cpuRead = twRVGen_ReadValue(handles[0], &cpu) == 1;
    }
    EXPECT_TRUE(cpuRead);
    for (size_t i = 0; i < handles.size(); ++i) {
        int64_t v = -1;
        uint32_t st = 0;
        ASSERT_EQ(twRVGen_ReadValue(handles[i], &v, &st), 1)
            << cases[i].path << " " << twRVGen_StatusText(st);
        EXPECT_GE(v, cases[i].min) << cases[i].path;
        EXPECT_LE(v, cases[i].max) << cases[i].path;
    }
    twRVGen_Close();
}

// The system-wide /proc files stay open between collects: each collect must
// still see the file as it is now. The machine switches contexts all the
// time, so a rate of 0 over every pair of collects within 5 s would mean
// the same text was read again.
TEST(RealProc, KeptProcFilesAreReadAfreshAtEachCollect) {
    twrv::log::SetSyslogEnabled(false);
    twRVGen_SetSources(GenSources{});
    GenQueryHandle q = 0;
    ASSERT_NE(twRVGen_OpenQuery(kGenLiveData, &q), 0);
    GenCounterHandle switches = 0, available = 0;
    ASSERT_EQ(twRVGen_AddCounterByPath(kGenLiveData, &switches, q, nullptr,
                                       "\\System\\Context Switches/sec"),
              1);
    ASSERT_EQ(twRVGen_AddCounterByPath(kGenLiveData, &available, q, nullptr,
                                       "\\Memory\\Available Bytes"),
              1);
    ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int64_t rate = 0;
    int collects = 0;
    while (rate == 0 && std::chrono::steady_clock::now() < deadline) {
        volatile uint64_t spin = 0;
        for (int i = 0; i < 200000; ++i) spin = spin + static_cast<uint64_t>(i);
        ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
        ++collects;
        int64_t bytes = 0;
        ASSERT_EQ(twRVGen_ReadValue(available, &bytes), 1) << "collect " << collects;
        EXPECT_GT(bytes, 0);
        if (twRVGen_ReadValue(switches, &rate) != 1) rate = 0;
    }
    EXPECT_GT(rate, 0) << "after " << collects << " collects";
    twRVGen_Close();
}

// Every object's instances can be listed from the real tree, and the first
// instance of each counter gives a value or a documented status.
TEST(RealProc, WholeCatalogueReadsOrSaysWhy) {
    twRVGen_SetSources(GenSources{});
    GenQueryHandle q = 0;
    ASSERT_NE(twRVGen_OpenQuery(kGenLiveData, &q), 0);
    std::vector<GenCounterHandle> handles;
    for (const auto& obj : twRVGen_ListObjects()) {
        std::vector<std::string> inst;
        EXPECT_EQ(twRVGen_ListInstances(obj.name.c_str(), inst), kGenOk) << obj.name;
        if (obj.hasInstances && inst.empty()) continue;   // e.g. no swap
        for (const auto& c : obj.counters) {
            GenCounterHandle h = 0;
            uint32_t st = 0;
            if (twRVGen_AddCounter(kGenLiveData, &h, q, &st, obj.name.c_str(), c.name.c_str(),
                                   obj.hasInstances ? inst[0].c_str() : "", "", 0))
                handles.push_back(h);
            else  // only a missing log source may refuse
                EXPECT_EQ(st, kGenNoCounter) << obj.name << "\\" << c.name;
        }
    }
    ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
    ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
    for (auto h : handles) {
        int64_t v = -1;
        uint32_t st = 0;
        if (twRVGen_ReadValue(h, &v, &st))
            EXPECT_GE(v, 0);
        else
            EXPECT_TRUE(st == kGenInvalidData || st == kGenNoData || st == kGenNoInstance)
                << std::hex << st;
    }
    twRVGen_Close();
}

}  // namespace
