// A small fake /proc and /sys tree in a fresh temporary directory, set as
// TWRV_ROOT and as the library's proc root, with a manual clock, so that
// tests know every value the library should compute from it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "twRVGen/twRVGen.h"
#include "twRVLog/twRVLog.h"

namespace gentest {

// Gives tests a fake system with known numbers and short helpers to read counters from it. SetUp
// writes the default tree, then points the library at it through GenSources. A test may rewrite
// files, registers counters with Add, samples them with Collect and reads each result with Value,
// in that order, because Add opens the query that Collect needs. StatLine formats the stat record
// of one process; the name goes between parentheses unescaped, so it may itself contain blanks or
// a parenthesis.
inline std::string StatLine(int pid, const std::string& name, unsigned utime, unsigned stime,
                            unsigned threads, unsigned long vsize, long rssPages) {
    // Fields 3..24 of proc(5); the rest are not read.
    return std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " +
           std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 " +
           std::to_string(threads) + " 0 100 " + std::to_string(vsize) + " " +
           std::to_string(rssPages) + " 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

// Holds the state a test can change between samples: the files under root_, the manual clock and
// the space_ table of file system sizes.
class GenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/twrv-gen-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        twrv::log::SetSyslogEnabled(false);
        twRVLog_SetFile((root_ + "/test.log").c_str());
        clock_ = std::make_shared<twrv::platform::ManualClock>();
        clock_->SetTick(1000);
        twrv::platform::SetClock(clock_);
        WriteDefaultTree();
        GenSources src;
        src.procRoot = root_;
        src.failedLogonFile = root_ + "/log/btmp";
        src.authLogFile = root_ + "/log/auth.log";
        src.kernelLogFile = root_ + "/log/kern.log";
        // Looks the mount point up at call time, so a test can change space_ after SetUp. A mount
        // without an entry returns false, like a failed system call. The lambda holds this, so it
        // must not outlive the fixture.
        src.statFs = [this](const std::string& mp, GenSpace& sp) {
            auto it = space_.find(mp);
            if (it == space_.end()) return false;
            sp = it->second;
            return true;
        };
        twRVGen_SetSources(src);
    }

    // The order matters: the query is closed while its sources still exist, then the empty
    // GenSources drops the callback that points into this object, and the files go last.
    void TearDown() override {
        twRVGen_Close();
        twRVGen_SetSources(GenSources{});
        twrv::platform::SetClock(nullptr);
        std::filesystem::remove_all(root_);
    }

    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

    // Replaces the whole file and creates missing folders. The temporary stream closes at the end
    // of the statement, so the text is on disk before the library reads it.
    void Write(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
        std::ofstream(Path(rel), std::ios::binary | std::ios::trunc) << text;
    }
    // Grows a file as a log does. Unlike Write it creates no folders, so the parent must exist.
    void Append(const std::string& rel, const std::string& text) {
        std::ofstream(Path(rel), std::ios::binary | std::ios::app) << text;
    }
    void MakeDir(const std::string& rel) { std::filesystem::create_directories(Path(rel)); }
    // Removes a folder with its contents; a path that does not exist is no error.
    void Remove(const std::string& rel) { std::filesystem::remove_all(Path(rel)); }

    void WriteStat(unsigned busyUser, unsigned idle, unsigned long ctxt) {
        // Two processors with equal shares; cpu is their sum.
        const unsigned u = busyUser / 2, i = idle / 2;
        // The fields after the name are user, nice, system and idle, then six zeros. The name "cpu
        // " brings its own blank, giving the double blank of the real file.
        auto cpu = [](const std::string& n, unsigned user, unsigned idl) {
            return n + " " + std::to_string(user) + " 0 0 " + std::to_string(idl) +
                   " 0 0 0 0 0 0\n";
        };
        Write("proc/stat", cpu("cpu ", 2 * u, 2 * i) + cpu("cpu0", u, i) + cpu("cpu1", u, i) +
                               "intr 5 1 2\nctxt " + std::to_string(ctxt) +
                               "\nbtime 1\nprocesses 900\nprocs_running 3\nprocs_blocked 0\n");
    }

    // Sectors count 512 bytes each, so 1000 written sectors are 512000 bytes; the ticks are
    // milliseconds spent on I/O. The partition sda1 and the loop device stand beside the two
    // disks.
    void WriteDiskstats(unsigned sdaWriteSectors, unsigned sdaTicks, unsigned nvmeTicks) {
        Write("proc/diskstats",
              "   8       0 sda 100 0 2000 10 50 0 " + std::to_string(sdaWriteSectors) +
                  " 20 2 " + std::to_string(sdaTicks) + " 40 0 0 0 0\n"
                  "   8       1 sda1 90 0 1800 10 40 0 900 20 9 100 40 0 0 0 0\n"
                  "   7       0 loop0 5 0 10 1 0 0 0 0 7 1 1 0 0 0 0\n"
                  " 259       0 nvme0n1 10 0 80 1 10 0 80 1 3 " +
                  std::to_string(nvmeTicks) + " 4 0 0 0 0\n");
    }

    // Received bytes of eth0 vary; its other non-zero columns all differ, so a reader that picks
    // the wrong column gets a wrong number.
    void WriteNetDev(unsigned long eth0Rx) {
        Write("proc/net/dev",
              "Inter-|   Receive                                                |  Transmit\n"
              " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
              "packets errs drop fifo colls carrier compressed\n"
              "    lo:    1000      10    0    0    0     0          0         0     1000      "
              "10    0    0    0     0       0          0\n"
              "  eth0: " + std::to_string(eth0Rx) +
              "      50    1    2    0     0          0         0     3000      30    3    4    "
              "0     0       0          0\n");
    }

    void WriteProcesses() {
        Write("proc/1/stat", StatLine(1, "systemd", 10, 20, 1, 100000, 100));
        // Two processes share the name sshd. Together they have 3 threads, a virtual size of
        // 500000 and 75 resident pages.
        Write("proc/20/stat", StatLine(20, "sshd", 5, 5, 1, 200000, 50));
        Write("proc/21/stat", StatLine(21, "sshd", 1, 1, 2, 300000, 25));
        Write("proc/30/stat", StatLine(30, "kworker/0:1", 0, 0, 1, 0, 0));
        // A name with blanks and a closing parenthesis, as prctl allows.
        Write("proc/31/stat", StatLine(31, "odd) name", 0, 0, 4, 0, 0));
        for (const char* pid : {"1", "20", "21", "30", "31"}) {
            // Counted in pages: 100 in total, 40 resident, 10 of those shared.
            Write(std::string("proc/") + pid + "/statm", "100 40 10 1 0 20 0\n");
            MakeDir(std::string("proc/") + pid + "/fd");
        }
        // One entry per open descriptor: two for process 20 and one for 21, while the other fd
        // folders stay empty.
        Write("proc/20/fd/0", "");
        Write("proc/20/fd/1", "");
        Write("proc/21/fd/0", "");
    }

    void WriteDefaultTree() {
        WriteStat(200, 800, 1000);
        // Round ratios are easy to check: 4000000 of 8000000 kB available is 50 percent, and
        // 1500000 of 6000000 kB committed is 25.
        Write("proc/meminfo",
              "MemTotal:        8000000 kB\nMemFree:         1000000 kB\n"
              "MemAvailable:    4000000 kB\nBuffers:          100000 kB\n"
              "Cached:          2000000 kB\nCommitLimit:     6000000 kB\n"
              "Committed_AS:    1500000 kB\n");
        Write("proc/vmstat", "nr_free_pages 250000\npgfault 10000\npswpin 10\npswpout 20\n");
        // The first area is 25 percent used and the second 0, so 250000 of 2000000 kB makes 12.5
        // percent overall. The kernel writes a blank in a path as \040.
        Write("proc/swaps",
              "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
              "/dev/sda2                               partition\t1000000\t\t250000\t\t-2\n"
              "/swap\\040file.img                       file\t\t1000000\t\t0\t\t-3\n");
        WriteDiskstats(1000, 300, 1000);
        // The two disks have a device folder and loop0 has none, as in the real sysfs, where
        // virtual block devices lack it.
        MakeDir("sys/block/sda/device");
        MakeDir("sys/block/nvme0n1/device");
        MakeDir("sys/block/loop0");
        // The first and last numbers are allocated handles and the maximum: 1500 of 10000 is 15
        // percent.
        Write("proc/sys/fs/file-nr", "1500\t0\t10000\n");
        WriteProcesses();
        MakeDir("proc/self");   // not a process directory
        Write("proc/mounts",
              "/dev/sda1 / ext4 rw,relatime 0 0\nproc /proc proc rw 0 0\n"
              "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\ntmpfs /run tmpfs rw 0 0\n");
        space_["/"] = {1000ull << 20, 250ull << 20};
        // The key has a real blank where the mounts file has \040, so the lookup succeeds once the
        // path has been decoded.
        space_["/mnt/my disk"] = {100ull << 20, 100ull << 20};
        WriteNetDev(5000);
        // The unit is megabits per second, so 1000 equals 125000000 bytes per second.
        Write("sys/class/net/eth0/speed", "1000\n");
        // Names and values stand on separate lines and pair up by position: CurrEstab is the ninth
        // name, so its value is 7.
        Write("proc/net/snmp",
              "Ip: Forwarding DefaultTTL\nIp: 1 64\n"
              "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails "
              "EstabResets CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts InCsumErrors\n"
              "Tcp: 1 200 120000 -1 10 20 3 4 7 1000 2000 5 0 0 0\n");
        Write("proc/uptime", "3600.55 100.00\n");
        // Three zero-filled records; the length has to be a whole multiple of the record size.
        Write("log/btmp", std::string(3 * kUtmpSize, '\0'));
        Write("log/auth.log",
              "Dec 18 sudo: pam_unix(sudo:auth): authentication failure; logname= uid=1000\n"
              "Dec 18 sshd[9]: Accepted publickey for admin\n"
              "Dec 18 sudo:     eve : user NOT in sudoers ; TTY=pts/0\n");
        // The number in angle brackets is the syslog level, where lower is more severe: 2 is
        // critical, 3 error, 4 warning and 6 information.
        Write("log/kern.log",
              "<6>[    0.000000] Linux version\n<3>[    1.5] ata1: failed command\n"
              "<4>[    2.0] warning only\n<2>[    3.0] critical thing\n");
    }

    // One counter added to a fresh query (the query handle is kept).
    GenCounterHandle Add(const char* object, const char* counter, const char* instance = "",
                         uint32_t* status = nullptr, int index = 0) {
        // The first Add opens the query and later ones join it, so one Collect samples them all.
        if (!query_) {
            EXPECT_NE(twRVGen_OpenQuery(kGenLiveData, &query_), 0);
        }
        GenCounterHandle h = 0;
        // The result is not checked here, so that tests can add a counter that is refused and look
        // at status.
        twRVGen_AddCounter(kGenLiveData, &h, query_, status, object, counter, instance, "", index);
        return h;
    }
    // Moves the clock before sampling, so advanceMs is the time since the previous sample. At
    // least one Add must come first.
    void Collect(uint32_t advanceMs = 0) {
        clock_->Advance(advanceMs);
        ASSERT_NE(twRVGen_Collect(kGenLiveData, query_), 0);
    }
    // The value, or the failure status written as a negative number.
    int64_t Value(GenCounterHandle h) {
        int64_t v = 0;
        uint32_t st = 0;
        // Widened before the sign change, so a status with the top bit set stays correct:
        // 0x80000000 becomes -2147483648.
        if (!twRVGen_ReadValue(h, &v, &st)) return -static_cast<int64_t>(st);
        return v;
    }

    static constexpr size_t kUtmpSize = sizeof(struct utmp);
    std::string root_;
    std::shared_ptr<twrv::platform::ManualClock> clock_;
    std::map<std::string, GenSpace> space_;
    // 0 means not opened yet, which Add tests.
    GenQueryHandle query_ = 0;
};

// Builds the number Value returns for a failed read, so a test can compare the two directly.
inline int64_t Failed(uint32_t status) { return -static_cast<int64_t>(status); }

}  // namespace gentest
