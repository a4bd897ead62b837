// Counter paths: parsing into elements and building them back.
#include <gtest/gtest.h>

#include <string>

#include "twRVGen/twRVGen.h"

namespace {

// Each path is parsed, compared element by element and then built back from the same elements, so
// a parser and a builder that disagree on a separator fail here.
TEST(CounterPath, ParsesIntoElements) {
    struct Case {
        const char* path;
        const char* machine;
        const char* object;
        const char* parent;
        const char* instance;
        // -1 means the path has no #n suffix. What follows the # must be a number to count:
        // svchost#2 gives svchost and 2, while a#b stays one name with -1.
        int index;
        const char* counter;
    } cases[] = {
        {"\\Processor(_Total)\\% Processor Time", "", "Processor", "", "_Total", -1,
         "% Processor Time"},
        {"\\Memory\\Available Bytes", "", "Memory", "", "", -1, "Available Bytes"},
        {"\\\\server1\\System\\% Registry Quota In Use", "server1", "System", "", "", -1,
         "% Registry Quota In Use"},
        {"\\Process(svchost#2)\\Working Set", "", "Process", "", "svchost", 2, "Working Set"},
        {"\\Thread(explorer/3#1)\\% Processor Time", "", "Thread", "explorer", "3", 1,
         "% Processor Time"},
        // A leading slash keeps the whole name: mount points and swap files.
        {"\\LogicalDisk(/boot/efi)\\% Free Space", "", "LogicalDisk", "", "/boot/efi", -1,
         "% Free Space"},
        // Instances may hold "(", ")" and "\".
        {"\\Paging File(\\??\\C:\\pagefile.sys)\\% Usage", "", "Paging File", "",
         "\\??\\C:\\pagefile.sys", -1, "% Usage"},
        {"\\Process(odd) name)\\Thread Count", "", "Process", "", "odd) name", -1,
         "Thread Count"},
        {"\\Process(a#b)\\Thread Count", "", "Process", "", "a#b", -1, "Thread Count"},
    };
    for (const auto& c : cases) {
        GenPathElements e;
        ASSERT_EQ(twRVGen_ParseCounterPath(c.path, e), kGenOk) << c.path;
        EXPECT_EQ(e.machine, c.machine) << c.path;
        EXPECT_EQ(e.object, c.object) << c.path;
        EXPECT_EQ(e.parent, c.parent) << c.path;
        EXPECT_EQ(e.instance, c.instance) << c.path;
        EXPECT_EQ(e.index, c.index) << c.path;
        EXPECT_EQ(e.counter, c.counter) << c.path;

        // Built back, the elements give the same path.
        std::string built;
        ASSERT_EQ(twRVGen_MakeCounterPath(e, built), kGenOk);
        // The exact match works because no case writes #0: the builder leaves index 0 out, so such
        // a path would come back without its suffix.
        EXPECT_EQ(built, c.path);
    }
}

// A null or empty path gives kGenNoCounterName, and text that does not parse gives
// kGenInvalidPath. The one accepted row is the counterpart of (p/): a leading slash belongs to the
// name, a trailing one leaves parent p without an instance.
TEST(CounterPath, RefusesMalformedPaths) {
    struct Case {
        const char* path;
        uint32_t status;
    } cases[] = {
        {"", kGenNoCounterName},
        {"Memory\\Available Bytes", kGenInvalidPath},    // no leading backslash
        {"\\Memory", kGenInvalidPath},                   // no counter
        {"\\Memory\\", kGenInvalidPath},
        {"\\\\\\Memory\\Available Bytes", kGenInvalidPath},  // empty machine
        {"\\\\server", kGenInvalidPath},
        {"\\(x)\\Counter", kGenInvalidPath},             // no object
        {"\\Processor()\\% Processor Time", kGenInvalidPath},
        {"\\Processor(_Total\\% Processor Time", kGenInvalidPath},
        {"\\Processor(#1)\\% Processor Time", kGenInvalidPath},
        {"\\Thread(/x)\\c", kGenOk},
        {"\\Thread(p/)\\c", kGenInvalidPath},
    };
    for (const auto& c : cases) {
        GenPathElements e;
        EXPECT_EQ(twRVGen_ParseCounterPath(c.path, e), c.status) << c.path;
    }
    GenPathElements e;
    EXPECT_EQ(twRVGen_ParseCounterPath(nullptr, e), kGenNoCounterName);
    // A long run of separators holds neither object nor counter and must end in a status like any
    // other bad path.
    EXPECT_EQ(twRVGen_ParseCounterPath(std::string(2000, '\\').c_str(), e), kGenInvalidPath);
}

TEST(CounterPath, BuildingNeedsObjectAndCounter) {
    // Starts with text in it, so the check for "" proves that a failed build clears the output.
    std::string path = "old";
    GenPathElements e;
    e.object = "Memory";
    EXPECT_EQ(twRVGen_MakeCounterPath(e, path), kGenInvalidArgument);
    EXPECT_EQ(path, "");
    e.counter = "Available Bytes";
    e.index = 0;   // index 0 is the first instance and is not written
    EXPECT_EQ(twRVGen_MakeCounterPath(e, path), kGenOk);
    EXPECT_EQ(path, "\\Memory\\Available Bytes");
}

}  // namespace
