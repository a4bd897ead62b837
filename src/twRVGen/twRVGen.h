// twRVGen: the performance data library the monitor samples its checks with.
//
// It offers the counters administrators know from the Windows performance
// library, under the same object, instance and counter names, and computes
// them from /proc and /sys (see docs/performance-data.md for every counter's
// source and formula):
//
//   \Processor(_Total)\% Processor Time     \Memory\Available Bytes
//   \Paging File(_Total)\% Usage            \System\% Registry Quota In Use
//   \Objects\Processes                      \Server\Errors Logon ...
//   \PhysicalDisk(_Total)\Current Disk Queue Length, and the rest of the
//   catalogue (twRVGen_ListObjects and friends).
//
// Usage follows the Windows library: open a query, add counters to it,
// collect, read each counter's formatted value, remove counters, close.
// Each collect reads every source the query's counters need once; a rate or
// percentage is computed between the last two collects, so a rate counter
// has no valid value until the query has been collected twice. Values are
// 64-bit integers: percentages 0 to 100, bytes in bytes, rates per second.
//
// All files are read below a root directory (GenSources::procRoot, default
// "/"), so tests run the library against a small fixture tree of their own.
//
// Results: the operations the monitor relies on return 1 (or a non-zero
// handle) for success and 0 for failure, as the callers expect; the reason
// of a failure is a PDH-style status (the kGen... constants below, the same
// numbers as the Windows library's) given through an optional out argument.
// Path parsing and building return 0 or a status. No exception leaves the
// library. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Status codes (same numbers as the Windows performance data helper) ---
inline constexpr uint32_t kGenOk = 0x00000000;                  // success / valid data
inline constexpr uint32_t kGenNewData = 0x00000001;             // valid, changed since last read
inline constexpr uint32_t kGenNoMachine = 0x800007D0;           // path names another computer
inline constexpr uint32_t kGenNoInstance = 0x800007D1;          // instance not present
inline constexpr uint32_t kGenMoreData = 0x800007D2;            // buffer too small
inline constexpr uint32_t kGenNoData = 0x800007D5;              // query has nothing to collect / source gone
inline constexpr uint32_t kGenNoObject = 0xC0000BB8;            // unknown object
inline constexpr uint32_t kGenNoCounter = 0xC0000BB9;           // unknown counter, or its source is missing
inline constexpr uint32_t kGenInvalidData = 0xC0000BBA;         // no valid value yet (rate before 2nd collect)
inline constexpr uint32_t kGenInvalidHandle = 0xC0000BBC;       // null, closed or removed handle
inline constexpr uint32_t kGenInvalidArgument = 0xC0000BBD;     // bad argument (e.g. source selector not 4)
inline constexpr uint32_t kGenNoCounterName = 0xC0000BBF;       // empty counter path
inline constexpr uint32_t kGenBadCounterName = 0xC0000BC0;      // malformed counter path
inline constexpr uint32_t kGenInvalidPath = 0xC0000BC4;         // path cannot be parsed

// A short text naming a status ("no such instance"), for messages.
const char* twRVGen_StatusText(uint32_t status);

// The first argument of every query operation: selects the live performance
// data source. The monitor always passes it; any other value is refused.
inline constexpr int kGenLiveData = 4;

// Handles: 0 is the null handle. Handles are numbers looked up in the
// library's tables, so a stale or forged handle is refused, never followed.
using GenQueryHandle = uint32_t;
using GenCounterHandle = uint32_t;

// ---- Where the data comes from ------------------------------------------
struct GenSpace {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;       // free for unprivileged users (f_bavail)
};
// Asks the space of a mounted file system; false when it cannot be read.
using GenStatFs = std::function<bool(const std::string& mountPoint, GenSpace& space)>;

struct GenSources {
    // Root under which proc/... and sys/... are read.
    std::string procRoot = "/";
    // Failed logon records (utmp records, as lastb reads them).
    std::string failedLogonFile = "/var/log/btmp";
    // Authentication log of the system logger.
    std::string authLogFile = "/var/log/auth.log";
    // Kernel log: the kernel's record device, or a text file whose lines
    // start with "<pri>" or "pri,seq,..;" as dmesg -r or /dev/kmsg write them.
    std::string kernelLogFile = "/dev/kmsg";
    // Space of a mounted file system; empty means statvfs(2) on the mount
    // point (tests hand in their own).
    GenStatFs statFs;
};

// Settings holding the sources (sub-key of the product key), read by
// twRVGen_LoadSettings (target twrv_gen_settings).
inline constexpr const char* kGenSettingsSubKey = "PerformanceData";
inline constexpr const char* kGenProcRootValue = "ProcRoot";
inline constexpr const char* kGenFailedLogonValue = "FailedLogonFile";
inline constexpr const char* kGenAuthLogValue = "AuthLogFile";
inline constexpr const char* kGenKernelLogValue = "KernelLogFile";

// Sets the sources for queries opened from now on (open queries keep theirs).
void twRVGen_SetSources(const GenSources& sources);
GenSources twRVGen_GetSources();

// ---- Query operations -----------------------------------------------------
// Opens a query: non-zero when opened (*query receives the handle).
int twRVGen_OpenQuery(int source, GenQueryHandle* query);

// Adds a counter: 1 when added, 0 otherwise; *status receives the reason
// (kGenNoObject, kGenNoCounter, kGenNoInstance, ...) when given. Object and
// counter names compare without regard to case; instance names exactly.
// instanceIndex picks among instances of the same name (0 or -1: the first).
int twRVGen_AddCounter(int source, GenCounterHandle* counter, GenQueryHandle query,
                       uint32_t* status, const char* objectName, const char* counterName,
                       const char* instanceName, const char* parentName, int instanceIndex);
// The same from a full counter path ("\Memory\Available Bytes").
int twRVGen_AddCounterByPath(int source, GenCounterHandle* counter, GenQueryHandle query,
                             uint32_t* status, const char* path);
// Many paths at once, checked against one reading of each set of sources
// they need (a whole catalogue is added in one pass over /proc, not one
// pass a counter). counters[i] is the handle of paths[i], 0 when it was not
// added; returns how many were.
size_t twRVGen_AddCountersByPath(int source, GenQueryHandle query,
                                 const std::vector<std::string>& paths,
                                 std::vector<GenCounterHandle>& counters);

// Collects a sample of every counter of the query: non-zero on success. It
// fails for a bad handle, a query without counters, or when none of the
// sources the counters need could be read; *status (optional) says why.
int twRVGen_Collect(int source, GenQueryHandle query, uint32_t* status = nullptr);

// Reads a counter's formatted value from the last collect(s): 1 when read.
// The null handle and removed counters fail (kGenInvalidHandle); a rate
// before its second collect fails with kGenInvalidData; an instance that has
// gone with kGenNoInstance; a source that has gone with kGenNoData.
int twRVGen_ReadValue(GenCounterHandle counter, int64_t* value, uint32_t* status = nullptr);

void twRVGen_RemoveCounter(GenCounterHandle counter);

// Closes every query and releases the library's state.
void twRVGen_Close();

// ---- Counter paths --------------------------------------------------------
// \\machine\object(parent/instance#index)\counter; machine, instance, parent
// and index are optional. An instance that starts with "/" (a mount point, a
// swap file) is never split at its slashes; for objects without parent
// instances "parent/instance" is taken as one instance name when added.
struct GenPathElements {
    std::string machine;
    std::string object;
    std::string instance;
    std::string parent;
    int index = -1;      // -1: none
    std::string counter;
};
// 0 when parsed, kGenNoCounterName for an empty path, kGenInvalidPath otherwise.
uint32_t twRVGen_ParseCounterPath(const char* path, GenPathElements& elements);
// 0 when built, kGenInvalidArgument without object or counter name.
uint32_t twRVGen_MakeCounterPath(const GenPathElements& elements, std::string& path);

// ---- Catalogue (the utility's counter browser and the tool) -------------
struct GenCounterInfo {
    std::string name;
    std::string explanation;
    bool rate = false;      // needs two collects
};
struct GenObjectInfo {
    std::string name;
    std::string explanation;
    bool hasInstances = false;
    std::vector<GenCounterInfo> counters;
};
// Every object of the catalogue, in catalogue order.
std::vector<GenObjectInfo> twRVGen_ListObjects();
// The instances of an object present now (read live under the current
// sources): 0 on success, kGenNoObject for an unknown object. An object
// without instances gives an empty list.
uint32_t twRVGen_ListInstances(const char* objectName, std::vector<std::string>& instances);
// 1 when the counter exists (explanation filled), 0 otherwise.
int twRVGen_ExplainCounter(const char* objectName, const char* counterName,
                           std::string& explanation);

// ---- Settings (target twrv_gen_settings) ----------------------------------
// Reads the sources from the settings store (kGenSettingsSubKey of the
// product key); missing values keep the defaults above. Sets them and
// returns them.
GenSources twRVGen_LoadSettings();
