// The query operations against a fixture tree: the nine built-in checks'
// counters, rates between collects, the failure codes of adds and reads,
// and every counter of the catalogue.
#include "twRVGen/twRVGen.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gen_fixture.h"

namespace {

using gentest::Failed;
using gentest::GenFixture;
using gentest::StatLine;

class Query : public GenFixture {};

// None of these counters is a rate, so one collect is enough for all of them.
TEST_F(Query, BuiltInChecksReadTheirSources) {
    struct Case {
        const char* object;
        const char* counter;
        const char* instance;
        // The memory source is in kB and the counter in bytes: 4000000 * 1024 is 4096000000, more
        // than a 32-bit int holds, hence the LL. Percentages are rounded, not cut: 250000 of
        // 2000000 is 12.5 and reads as 13.
        int64_t expected;
    } cases[] = {
        {"Memory", "Available Bytes", "", 4000000LL * 1024},
        {"Paging File", "% Usage", "_Total", 13},            // 250000 of 2000000 kB, rounded
        {"System", "% Registry Quota In Use", "", 15},        // 1500 of 10000 handles
        {"Objects", "Processes", "", 5},                      // "self" is no process
        {"Server", "Errors Access Permissions", "", 2},
        {"Server", "Errors Logon", "", 3},                    // three btmp records
        {"Server", "Errors System", "", 2},                   // <3> and <2>, not <4> or <6>
        {"PhysicalDisk", "Current Disk Queue Length", "_Total", 5},  // sda 2 + nvme0n1 3
    };
    std::vector<GenCounterHandle> handles;
    for (const auto& c : cases) {
        uint32_t st = 1;
        handles.push_back(Add(c.object, c.counter, c.instance, &st));
        ASSERT_NE(handles.back(), 0u) << c.counter << " status " << std::hex << st;
        EXPECT_EQ(st, kGenOk);
    }
    Collect();
    for (size_t i = 0; i < handles.size(); ++i)
        EXPECT_EQ(Value(handles[i]), cases[i].expected) << cases[i].counter;
}

// Which devices are whole disks is kept between collects only while the
// device list stays the same: a disk that appears counts from the next one.
TEST_F(Query, DiskAddedBetweenCollectsIsCounted) {
    const GenCounterHandle total = Add("PhysicalDisk", "Current Disk Queue Length", "_Total");
    ASSERT_NE(total, 0u);
    Collect();
    EXPECT_EQ(Value(total), 5);
    // Only sdb gets a directory under sys/block; sdb1 is a partition and gets none.
    MakeDir("sys/block/sdb/device");
    Append("proc/diskstats",
           "   8      16 sdb 1 0 8 1 1 0 8 1 4 10 2 0 0 0 0\n"
           "   8      17 sdb1 1 0 8 1 1 0 8 1 6 10 2 0 0 0 0\n");
    Collect(1000);
    // The requests in progress are 4 for sdb and 6 for sdb1. The total grows from 5 to 9 by the
    // disk alone; 15 would mean that the partition was counted as well.
    EXPECT_EQ(Value(total), 9);
}

TEST_F(Query, ProcessorTimeIsValidFromTheSecondCollect) {
    const GenCounterHandle total = Add("Processor", "% Processor Time", "_Total");
    const GenCounterHandle cpu0 = Add("processor", "% PROCESSOR TIME", "0");  // names: any case
    ASSERT_NE(total, 0u);
    ASSERT_NE(cpu0, 0u);
    Collect();
    // A share of time needs two readings to subtract. After the first collect the handle is good
    // but the value is not there yet.
    EXPECT_EQ(Value(total), Failed(kGenInvalidData));
    // Busy ticks grow by 300 and idle ticks by 700, so 300 of 1000 gives 30.
    WriteStat(200 + 300, 800 + 700, 1000);
    Collect(1000);
    EXPECT_EQ(Value(total), 30);
    EXPECT_EQ(Value(cpu0), 30);
    // The next interval is computed from the last two collects only.
    WriteStat(500 + 1000, 1500, 1000);
    Collect(1000);
    // Busy grew by 1000 and idle by nothing since the second collect. Counted from the first
    // collect it would be 1300 of 2000, which is 65.
    EXPECT_EQ(Value(total), 100);
}

TEST_F(Query, RatesAreComputedBetweenTheLastTwoCollects) {
    struct Case {
        const char* object;
        const char* counter;
        const char* instance;
        int64_t expected;
    } cases[] = {
        {"System", "Context Switches/sec", "", 1500},              // +3000 in 2 s
        {"Network Interface", "Bytes Received/sec", "eth0", 2000},  // +4000 in 2 s
        {"Network Interface", "Bytes Received/sec", "lo", 0},
        {"PhysicalDisk", "Disk Write Bytes/sec", "sda", 256000},   // +1000 sectors of 512
        {"PhysicalDisk", "% Disk Time", "sda", 25},                // 500 ms busy of 2000
        {"PhysicalDisk", "% Idle Time", "sda", 75},
        {"PhysicalDisk", "% Disk Time", "_Total", 50},             // (500 + 1500) of 2 x 2000
        {"TCP", "Segments/sec", "", 150},                           // +300 in 2 s
        {"Memory", "Page Faults/sec", "", 500},
    };
    std::vector<GenCounterHandle> handles;
    for (const auto& c : cases) handles.push_back(Add(c.object, c.counter, c.instance));
    Collect();
    for (size_t i = 0; i < handles.size(); ++i) {
        ASSERT_NE(handles[i], 0u) << cases[i].counter;
        // Every row is a rate or a share of time, so each must report invalid data until a second
        // collect gives it an interval.
        EXPECT_EQ(Value(handles[i]), Failed(kGenInvalidData)) << cases[i].counter;
    }
    // The third argument is the context switch count: it goes from 1000 to 4000, which is 1500 a
    // second over 2 s. The CPU ticks do not move.
    WriteStat(200, 800, 4000);
    WriteNetDev(9000);
    WriteDiskstats(2000, 800, 2500);
    // The kernel writes Tcp as a line of names followed by a line of values, so both lines are
    // written again with their columns matching.
    Write("proc/net/snmp",
          "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails "
          "EstabResets CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts InCsumErrors\n"
          "Tcp: 1 200 120000 -1 10 20 3 4 7 1100 2200 5 0 0 0\n");
    // The expected 500 a second over 2 s means 1000 more faults than the fixture's starting count.
    Write("proc/vmstat", "pgfault 11000\npswpin 10\npswpout 20\n");
    // The argument is the time in milliseconds since the last collect; all the expected rates
    // above are worked out for these 2000 ms.
    Collect(2000);
    for (size_t i = 0; i < handles.size(); ++i)
        EXPECT_EQ(Value(handles[i]), cases[i].expected) << cases[i].counter << " "
                                                        << cases[i].instance;
}

TEST_F(Query, CollectsInTheSameMillisecondKeepTheRateSpan) {
    const GenCounterHandle h = Add("System", "Context Switches/sec");
    Collect();
    WriteStat(200, 800, 2000);
    Collect(1000);
    EXPECT_EQ(Value(h), 1000);
    // A second collect with no time passed must not divide by zero nor
    // lose the previous collect: the rate spans from the first one.
    WriteStat(200, 800, 3000);
    Collect(0);
    // The count went from 1000 at the first collect to 3000 now, over the one second that has
    // passed: 2000. Had the second collect become the starting point, there would be 1000 switches
    // over no time.
    EXPECT_EQ(Value(h), 2000);
}

TEST_F(Query, ProcessesAreGroupedByName) {
    // Adds a second sshd beside process 20. The values after the name are user ticks, system
    // ticks, threads, virtual size and resident pages.
    Write("proc/21/stat", StatLine(21, "sshd", 100, 100, 2, 300000, 25));
    const GenCounterHandle count = Add("Process", "Process Count", "sshd");
    const GenCounterHandle threads = Add("Process", "Thread Count", "sshd");
    const GenCounterHandle ws = Add("Process", "Working Set", "sshd");
    const GenCounterHandle handles = Add("Process", "Handle Count", "sshd");
    const GenCounterHandle cpu = Add("Process", "% Processor Time", "sshd");
    const GenCounterHandle none = Add("Process", "Process Count", "nginx");
    // The slash here belongs to the process name and must not split it into a parent and an
    // instance.
    const GenCounterHandle slash = Add("Process", "Process Count", "kworker/0:1");
    // The stat line puts the name in parentheses, so a reader that stops at the first ")" would
    // take the wrong fields after it; the 4 threads checked below show that it does not.
    const GenCounterHandle odd = Add("Process", "Thread Count", "odd) name");
    // Even nginx, which is not running, must be added: a process counter does not need its process
    // to exist yet.
    for (auto h : {count, threads, ws, handles, cpu, none, slash, odd}) ASSERT_NE(h, 0u);
    Collect();
    // The stat line gives resident memory in pages, so the expected bytes depend on the page size
    // of the machine running the test: 50 + 25 pages for the two sshd processes.
    const int64_t page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(Value(count), 2);
    EXPECT_EQ(Value(threads), 3);
    EXPECT_EQ(Value(ws), 75 * page);
    EXPECT_EQ(Value(handles), 3);
    EXPECT_EQ(Value(none), 0);     // not running: a count of 0, not a failure
    EXPECT_EQ(Value(slash), 1);
    EXPECT_EQ(Value(odd), 4);

    // Process 21 (200 ticks) ends and 22 starts with 10 ticks while 20 uses
    // 90 more: 100 ticks of the 1000 that passed, not "less than before".
    Remove("proc/21");
    Write("proc/20/stat", StatLine(20, "sshd", 50, 50, 1, 200000, 50));
    Write("proc/22/stat", StatLine(22, "sshd", 5, 5, 1, 200000, 50));
    WriteStat(200 + 300, 800 + 700, 1000);
    Collect(1000);
    // The ticks are compared process by process. The group's sum falls from 210 (10 + 200) to 110
    // (100 + 10), so subtracting the sums would give -100; 90 for process 20 and 10 for the new 22
    // give 100 of 1000.
    EXPECT_EQ(Value(cpu), 10);
    EXPECT_EQ(Value(count), 2);
}

TEST_F(Query, AddFailsWithTheReason) {
    struct Case {
        const char* object;
        const char* counter;
        const char* instance;
        const char* parent;
        // Index 1 asks for a second instance of the same name, so it fails even for _Total, which
        // exists once.
        int index;
        uint32_t status;
    } cases[] = {
        {"NoSuchObject", "% Processor Time", "_Total", "", 0, kGenNoObject},
        {"", "% Processor Time", "_Total", "", 0, kGenNoObject},
        {"Processor", "No Such Counter", "_Total", "", 0, kGenNoCounter},
        {"Processor", "% Processor Time", "7", "", 0, kGenNoInstance},
        {"Processor", "% Processor Time", "", "", 0, kGenNoInstance},   // instance required
        {"Processor", "% Processor Time", "_Total", "", 1, kGenNoInstance},
        {"Memory", "Available Bytes", "_Total", "", 0, kGenNoInstance},  // has no instances
        {"PhysicalDisk", "Current Disk Queue Length", "sda1", "", 0, kGenNoInstance},
        {"PhysicalDisk", "Current Disk Queue Length", "loop0", "", 0, kGenNoInstance},
        {"LogicalDisk", "% Free Space", "/proc", "", 0, kGenNoInstance},
    };
    for (const auto& c : cases) {
        // The loop calls the library directly to pass a parent and an index, so it opens the query
        // itself, on the first round only.
        if (!query_) {
            ASSERT_NE(twRVGen_OpenQuery(kGenLiveData, &query_), 0);
        }
        // Starts as a nonzero handle so that the check for 0 proves a failed add clears it; a
        // caller can then test the handle alone.
        GenCounterHandle h = 99;
        uint32_t st = 0;
        EXPECT_EQ(twRVGen_AddCounter(kGenLiveData, &h, query_, &st, c.object, c.counter,
                                     c.instance, c.parent, c.index),
                  0)
            << c.object << "\\" << c.counter;
        EXPECT_EQ(st, c.status) << c.object << "\\" << c.counter << " (" << c.instance << ")";
        EXPECT_EQ(h, 0u);
    }
    // Index 0 and -1 both name the first (only) instance.
    uint32_t st = 0;
    EXPECT_NE(Add("Processor", "% Processor Time", "_Total", &st, -1), 0u);
}

// What is available is decided when a counter is added, so no collect is needed here. The status
// tells how much is lost: a missing log takes away its own counter, a missing meminfo the whole
// Memory object.
TEST_F(Query, MissingSourcesMakeCountersUnavailable) {
    uint32_t st = 0;
    Write("proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    EXPECT_EQ(Add("Paging File", "% Usage", "_Total", &st), 0u);   // no swap: no _Total
    EXPECT_EQ(st, kGenNoInstance);
    Remove("log/auth.log");
    EXPECT_EQ(Add("Server", "Errors Access Permissions", "", &st), 0u);
    EXPECT_EQ(st, kGenNoCounter);
    Remove("proc/meminfo");
    EXPECT_EQ(Add("Memory", "Available Bytes", "", &st), 0u);
    EXPECT_EQ(st, kGenNoObject);
    // The others are unaffected.
    EXPECT_NE(Add("Server", "Errors Logon", "", &st), 0u);
}

// All three counters are added while their sources exist. The handles stay valid when the data
// goes, and each read says what is missing.
TEST_F(Query, ReadsFailWhenTheDataGoes) {
    const GenCounterHandle eth0 = Add("Network Interface", "Packets Received Errors", "eth0");
    const GenCounterHandle mem = Add("Memory", "Available MBytes");
    const GenCounterHandle swap = Add("Paging File", "% Usage", "/swap file.img");
    ASSERT_NE(swap, 0u);
    Collect();
    EXPECT_EQ(Value(eth0), 1);
    // 4000000 kB / 1024 is 3906.25, which gives 3906.
    EXPECT_EQ(Value(mem), 3906);
    EXPECT_EQ(Value(swap), 0);
    // The file stays but eth0 is no longer in it, so the read reports a missing instance; the
    // removed meminfo below gives missing data instead.
    Write("proc/net/dev", "Inter-|\n face |\n    lo: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
    Remove("proc/meminfo");
    Write("proc/swaps", "Filename Type Size Used Priority\n");
    Collect(1000);
    EXPECT_EQ(Value(eth0), Failed(kGenNoInstance));
    EXPECT_EQ(Value(mem), Failed(kGenNoData));
    EXPECT_EQ(Value(swap), Failed(kGenNoInstance));
}

TEST_F(Query, HandlesAndArgumentsAreChecked) {
    int64_t v = 0;
    uint32_t st = 0;
    EXPECT_EQ(twRVGen_ReadValue(0, &v, &st), 0);   // an unavailable check's null handle
    EXPECT_EQ(st, kGenInvalidHandle);

    GenQueryHandle q = 0;
    EXPECT_EQ(twRVGen_OpenQuery(3, &q), 0);
    ASSERT_NE(twRVGen_OpenQuery(kGenLiveData, &q), 0);
    // A query without counters has nothing to read, so the collect fails although its handle is
    // valid.
    EXPECT_EQ(twRVGen_Collect(kGenLiveData, q, &st), 0);   // nothing to collect
    EXPECT_EQ(st, kGenNoData);
    GenCounterHandle h = 0;
    EXPECT_EQ(twRVGen_AddCounter(kGenLiveData, &h, q + 1000, &st, "Memory", "Available Bytes",
                                 "", "", 0),
              0);
    EXPECT_EQ(st, kGenInvalidHandle);
    EXPECT_EQ(twRVGen_AddCounter(1, &h, q, &st, "Memory", "Available Bytes", "", "", 0), 0);
    EXPECT_EQ(st, kGenInvalidArgument);

    ASSERT_EQ(twRVGen_AddCounter(kGenLiveData, &h, q, &st, "Memory", "Available Bytes", "", "", 0),
              1);
    // The failed collect above does not count: this counter was added after it and has no reading.
    EXPECT_EQ(twRVGen_ReadValue(h, &v, &st), 0);   // not collected yet
    EXPECT_EQ(st, kGenInvalidData);
    ASSERT_NE(twRVGen_Collect(kGenLiveData, q), 0);
    // Available Bytes is no rate, so a single collect gives a value.
    EXPECT_EQ(twRVGen_ReadValue(h, &v), 1);
    twRVGen_RemoveCounter(h);
    twRVGen_RemoveCounter(h);   // twice is harmless
    EXPECT_EQ(twRVGen_ReadValue(h, &v, &st), 0);
    EXPECT_EQ(st, kGenInvalidHandle);

    ASSERT_EQ(twRVGen_AddCounter(kGenLiveData, &h, q, &st, "Memory", "Available Bytes", "", "", 0),
              1);
    // Closing ends the query together with its counters, so both h and q are refused below.
    twRVGen_Close();
    EXPECT_EQ(twRVGen_ReadValue(h, &v, &st), 0);
    EXPECT_EQ(twRVGen_Collect(kGenLiveData, q, &st), 0);
    EXPECT_EQ(st, kGenInvalidHandle);
}

TEST_F(Query, AddByPath) {
    ASSERT_NE(twRVGen_OpenQuery(kGenLiveData, &query_), 0);
    struct Case {
        const char* path;
        // A path that does not parse reaches the caller as kGenBadCounterName, not as the parser's
        // own kGenInvalidPath; the empty path keeps kGenNoCounterName.
        uint32_t status;
        int64_t value;
    } cases[] = {
        {"\\Memory\\Available KBytes", kGenOk, 4000000},
        {"\\LogicalDisk(/)\\% Free Space", kGenOk, 25},
        {"\\LogicalDisk(/mnt/my disk)\\Free Megabytes", kGenOk, 100},
        {"\\LogicalDisk(_Total)\\% Free Space", kGenOk, 32},   // 350 of 1100 MB
        {"\\Process(kworker/0:1)\\Process Count", kGenOk, 1},
        {"\\Paging File(/dev/sda2)\\% Usage", kGenOk, 25},
        {"\\Processor(_Total#1)\\% Processor Time", kGenNoInstance, 0},
        {"\\\\otherhost\\Memory\\Available Bytes", kGenNoMachine, 0},
        {"Memory\\Available Bytes", kGenBadCounterName, 0},
        {"", kGenNoCounterName, 0},
    };
    std::vector<GenCounterHandle> handles;
    for (const auto& c : cases) {
        GenCounterHandle h = 0;
        uint32_t st = 0;
        twRVGen_AddCounterByPath(kGenLiveData, &h, query_, &st, c.path);
        EXPECT_EQ(st, c.status) << c.path;
        // Refused paths are kept as well, with their 0 handle, so that handles, batch and cases
        // share one index.
        handles.push_back(h);
    }
    // The same paths added in one batch (one reading of the sources for
    // all): the same counters added, the same values read.
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path);
    std::vector<GenCounterHandle> batch;
    // Six of the ten paths are good. A bad path does not stop the batch: it leaves a 0 in its own
    // place.
    EXPECT_EQ(twRVGen_AddCountersByPath(kGenLiveData, query_, paths, batch), 6u);
    ASSERT_EQ(batch.size(), paths.size());
    ASSERT_NE(twRVGen_Collect(kGenLiveData, query_), 0);
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(batch[i] != 0, cases[i].status == kGenOk) << cases[i].path;
        if (cases[i].status == kGenOk) {
            EXPECT_EQ(Value(handles[i]), cases[i].value) << cases[i].path;
            EXPECT_EQ(Value(batch[i]), cases[i].value) << cases[i].path;
        }
    }
    EXPECT_EQ(twRVGen_AddCountersByPath(0, query_, paths, batch), 0u);
    // A refused batch still fills the list with one 0 for each path, so no handle from the earlier
    // call is left in it.
    EXPECT_EQ(batch, std::vector<GenCounterHandle>(paths.size(), 0));
}

// Every counter of the catalogue, on every instance the fixture has, gives
// a value after two collects: catches a formula reading a source its
// counter does not ask the collect for.
TEST_F(Query, EveryCatalogueCounterReads) {
    struct Handle {
        std::string path;
        GenCounterHandle h;
    };
    std::vector<Handle> handles;
    for (const auto& obj : twRVGen_ListObjects()) {
        EXPECT_FALSE(obj.explanation.empty()) << obj.name;
        std::vector<std::string> instances;
        ASSERT_EQ(twRVGen_ListInstances(obj.name.c_str(), instances), kGenOk) << obj.name;
        // An object without instances gets one empty name, so the loop below adds each of its
        // counters once.
        if (!obj.hasInstances) instances.push_back("");
        EXPECT_FALSE(instances.empty()) << obj.name;
        for (const auto& c : obj.counters) {
            EXPECT_FALSE(c.explanation.empty()) << c.name;
            std::string text;
            EXPECT_EQ(twRVGen_ExplainCounter(obj.name.c_str(), c.name.c_str(), text), 1);
            for (const auto& inst : instances) {
                uint32_t st = 0;
                const GenCounterHandle h = Add(obj.name.c_str(), c.name.c_str(), inst.c_str(), &st);
                EXPECT_NE(h, 0u) << obj.name << "(" << inst << ")\\" << c.name << " " << std::hex
                                 << st;
                handles.push_back({obj.name + "(" + inst + ")\\" + c.name, h});
            }
        }
    }
    // Guards against a catalogue that lists little or nothing, with which the loops would pass
    // without testing anything.
    EXPECT_GT(handles.size(), 100u);
    Collect();
    // Busy and idle ticks each grow by 100, so the processor shares have an interval to divide by.
    WriteStat(300, 900, 1100);
    Collect(1000);
    for (const auto& h : handles) {
        if (h.path == "Network Interface(lo)\\Current Bandwidth") {
            EXPECT_EQ(Value(h.h), Failed(kGenNoData));   // no speed file: unknown
            continue;
        }
        // Value returns a failure as a negative number, so this check catches one and -v prints
        // its status.
        const int64_t v = Value(h.h);
        EXPECT_GE(v, 0) << h.path << " status " << std::hex << -v;
        // Matches counters whose name starts with a percent sign. These are shares and may not
        // pass 100.
        if (h.path.find("\\%") != std::string::npos) {
            EXPECT_LE(v, 100) << h.path;
        }
    }
}

TEST_F(Query, InstancesAreListedLive) {
    struct Case {
        const char* object;
        // The lists are compared in order, with _Total first where the object has one. Memory
        // gives an empty list and kGenOk; only an unknown object is an error.
        std::vector<std::string> instances;
    } cases[] = {
        {"Processor", {"_Total", "0", "1"}},
        {"PhysicalDisk", {"_Total", "sda", "nvme0n1"}},
        {"LogicalDisk", {"_Total", "/", "/mnt/my disk"}},
        {"Paging File", {"_Total", "/dev/sda2", "/swap file.img"}},
        {"Network Interface", {"lo", "eth0"}},
        {"Memory", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(twRVGen_ListInstances(c.object, got), kGenOk);
        EXPECT_EQ(got, c.instances) << c.object;
    }
    std::vector<std::string> got;
    EXPECT_EQ(twRVGen_ListInstances("Nope", got), kGenNoObject);
    ASSERT_EQ(twRVGen_ListInstances("Process", got), kGenOk);
    // Process names are sorted after _Total, and each name is listed once.
    EXPECT_EQ(got, (std::vector<std::string>{"_Total", "kworker/0:1", "odd) name", "sshd",
                                             "systemd"}));
}

// Four threads share one query and one handle. Another thread may collect between this thread's
// collect and its read, but the source never changes, so any other value or a failed read means
// that the calls got in each other's way.
TEST_F(Query, ConcurrentCallersAreSerialised) {
    const GenCounterHandle h = Add("Memory", "Available Bytes");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                twRVGen_Collect(kGenLiveData, query_);
                int64_t v = 0;
                EXPECT_EQ(twRVGen_ReadValue(h, &v), 1);
                EXPECT_EQ(v, 4000000LL * 1024);
            }
        });
    // The threads use h and query_ by reference, so they must end before the test returns.
    for (auto& t : threads) t.join();
}

}  // namespace
